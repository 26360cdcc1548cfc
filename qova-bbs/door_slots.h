#pragma once
// Which nodes of each door are in use, by the door's name, so a changed
// configuration (another count of nodes, a door added or taken out) keeps
// the nodes of the callers already in doors. A door's nodes are numbered
// from 1; a caller takes the lowest free one, so the node numbers a door's
// callers see stay small and each is held by one caller at a time.
#include <map>
#include <string>
#include <vector>

class DoorSlots {
public:
    // A free node of `door` among its first `nodes`, now taken; 0 when all are in use.
    int take(const std::string& door, int nodes);
    void give_back(const std::string& door, int node);
    int in_use(const std::string& door) const;

private:
    std::map<std::string, std::vector<bool>> used_;
};
