#pragma once
// Which nodes of each door are in use. A door's nodes are numbered from 1;
// a caller takes the lowest free one, so the node numbers a door's callers
// see stay small and each is held by one caller at a time.
#include <vector>

class DoorSlots {
public:
    // `nodes[i]`: how many nodes door i has.
    explicit DoorSlots(const std::vector<int>& nodes);
    // A free node of `door`, now taken; 0 when all are in use.
    int take(int door);
    void give_back(int door, int node);
    int in_use(int door) const;

private:
    std::vector<std::vector<bool>> used_;
};
