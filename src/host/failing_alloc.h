#pragma once
// Test builds only: engine allocation functions that fail chosen allocations,
// so a test can walk an engine error through every allocation a door makes.
// Allocations count from the first one after the heap is made (the engine
// cannot survive a failure while it builds its heap): QOVA_FAIL_ALLOC=N
// fails the Nth (counting from 1), which the engine survives by collecting
// garbage (finalizers included) and trying again; QOVA_FAIL_ALLOC=N:K fails
// K in a row from the Nth, enough to outlast those retries and raise an
// engine error; QOVA_FAIL_ALLOC=%K fails every Kth, so garbage collection
// and finalizers run at allocations all through the run;
// QOVA_FAIL_ALLOC=0 fails none. (The engine cannot build an
// error while every allocation fails, so there is no "fail for good".) With the variable set, the count of allocations is written to
// standard error at exit as "qova: <count> engine allocations".

// Points engine_allocator at the failing functions when QOVA_FAIL_ALLOC is set.
void failing_alloc_install();
