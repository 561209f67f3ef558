#pragma once
// One shared list per distinct set of groups while a channel list is read: a playlist of
// 100,000 channels has a few dozen, and each channel then holds a pointer, not a copy.
//
// Not thread-safe: one pool per reading.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace app {

class ChannelGroupsPool {
public:
    using Groups = std::vector<std::string>;

    // nullptr for no groups.
    std::shared_ptr<const Groups> intern(Groups groups) {
        if (groups.empty()) return nullptr;
        std::string key;
        for (const auto& group : groups) {
            key += group;
            key += '\0';  // cannot be part of a group's name
        }
        auto [found, added] = _pool.try_emplace(std::move(key));
        if (added) found->second = std::make_shared<const Groups>(std::move(groups));
        return found->second;
    }

private:
    std::unordered_map<std::string, std::shared_ptr<const Groups>> _pool;
};

}  // namespace app
