// Process entry: quiet floating point, no SIGPIPE, then one run.
#include <csignal>
#include <cstdlib>

#include "host/run.h"
#ifdef QOVA_FAILING_ALLOC
#include "host/failing_alloc.h"
#endif

namespace {

// Masks all six floating-point exceptions in the x87 and SSE units, so faults
// anywhere (the engine included) give IEEE default results, never a signal.
void mask_fp_exceptions() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned short cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw |= 0x3F;
    __asm__ volatile("fldcw %0" : : "m"(cw));
    unsigned int mxcsr;
    __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
    mxcsr |= 0x1F80;
    __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
#endif
}

}  // namespace

int main(int argc, char** argv) {
    mask_fp_exceptions();
#ifdef QOVA_FAILING_ALLOC
    failing_alloc_install();
#endif
    // A write to a socket whose peer has gone returns EPIPE instead of killing us.
    std::signal(SIGPIPE, SIG_IGN);
    int result = host_run(argc, argv);
    std::exit(result > 255 ? 255 : result);
}
