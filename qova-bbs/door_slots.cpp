/*
 * Keeps a vector of flags per door name, index i standing for node i + 1, which grows on demand
 * and never shrinks.
 */
#include "door_slots.h"

#include <algorithm>

int DoorSlots::take(const std::string& door, int nodes) {
    std::vector<bool>& used = used_[door];
    for (size_t i = 0; i < size_t(std::max(nodes, 0)); ++i) {
        // With nodes 1 and 2 taken and `nodes` 3, the vector grows to three flags and 3 is
        // returned.
        if (i == used.size()) used.push_back(false);
        if (!used[i]) {
            used[i] = true;
            return int(i) + 1;
        }
    }
    return 0;
}

void DoorSlots::give_back(const std::string& door, int node) {
    auto it = used_.find(door);
    if (it != used_.end() && node >= 1 && size_t(node) <= it->second.size()) it->second[size_t(node) - 1] = false;
}

int DoorSlots::in_use(const std::string& door) const {
    auto it = used_.find(door);
    return it == used_.end() ? 0 : int(std::count(it->second.begin(), it->second.end(), true));
}
