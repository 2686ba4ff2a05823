#pragma once

#include <map>
#include <utility>

#include "platform/UserDefaults.h"

namespace tallowmere {

class FakeUserDefaults final : public UserDefaults {
public:
    std::map<std::string, std::map<std::string, std::string>> domains;
    bool unreadable = false;  // reads as empty; every write fails
    int writes = 0;

    std::optional<std::string> string(const std::string& domain, const std::string& key) const override {
        if (unreadable) return std::nullopt;
        const auto found = domains.find(domain);
        if (found == domains.end()) return std::nullopt;
        const auto value = found->second.find(key);
        if (value == found->second.end()) return std::nullopt;
        return value->second;
    }
    Status setString(const std::string& domain, const std::string& key, const std::string& value) override {
        if (unreadable) return programError(1, "unreadable settings");
        ++writes;
        domains[domain][key] = value;
        return success();
    }
    Status remove(const std::string& domain, const std::string& key) override {
        if (unreadable) return programError(1, "unreadable settings");
        ++writes;
        domains[domain].erase(key);
        return success();
    }
    Status removeDomain(const std::string& domain) override {
        ++writes;
        domains.erase(domain);
        return success();
    }
};

}  // namespace tallowmere
