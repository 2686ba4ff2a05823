#pragma once

#include <map>

#include "platform/MainBundle.h"

namespace tallowmere {

class FakeMainBundle final : public MainBundle {
public:
    std::string path = "/Applications/Tallowmere.app";
    std::map<std::string, std::string> info{{"CFBundleIdentifier", "app.tallowmere.desktop"},
                                            {"CFBundleVersion", "42"}};
    std::map<std::string, std::string> resources;  // "name.type" → path

    std::string bundlePath() const override { return path; }
    std::optional<std::string> infoString(const std::string& key) const override {
        const auto found = info.find(key);
        if (found == info.end()) return std::nullopt;
        return found->second;
    }
    std::optional<std::string> resourcePath(const std::string& name, const std::string& type) const override {
        const auto found = resources.find(name + "." + type);
        if (found == resources.end()) return std::nullopt;
        return found->second;
    }
};

}  // namespace tallowmere
