#include "door_slots.h"

#include <algorithm>

DoorSlots::DoorSlots(const std::vector<int>& nodes) {
    for (int n : nodes) used_.emplace_back(size_t(std::max(n, 0)), false);
}

int DoorSlots::take(int door) {
    std::vector<bool>& used = used_[size_t(door)];
    for (size_t i = 0; i < used.size(); ++i) {
        if (!used[i]) {
            used[i] = true;
            return int(i) + 1;
        }
    }
    return 0;
}

void DoorSlots::give_back(int door, int node) {
    std::vector<bool>& used = used_[size_t(door)];
    if (node >= 1 && size_t(node) <= used.size()) used[size_t(node) - 1] = false;
}

int DoorSlots::in_use(int door) const {
    const std::vector<bool>& used = used_[size_t(door)];
    return int(std::count(used.begin(), used.end(), true));
}
