#pragma once

#include <optional>
#include <string>

#include "platform/Port.h"

namespace tallowmere {

// The application bundle the running executable belongs to: the ".app" folder when the
// executable lies in X.app/Contents/MacOS, otherwise the executable's own folder.
class MainBundle : public Port {
public:
    virtual std::string bundlePath() const = 0;
    // A string value of the bundle's information dictionary (Contents/Info.plist). Absent when
    // there is no dictionary, no such key, or the value is not a string.
    virtual std::optional<std::string> infoString(const std::string& key) const = 0;
    // The path of a resource of the bundle (Contents/Resources/name.type), if it exists.
    virtual std::optional<std::string> resourcePath(const std::string& name, const std::string& type) const = 0;
};

}  // namespace tallowmere
