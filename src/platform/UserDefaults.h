#pragma once

#include <optional>
#include <string>

#include "common/ProgramError.h"
#include "platform/Port.h"

namespace tallowmere {

// A small per-user store of string values in named domains (one domain per application id).
// A domain that cannot be read reads as empty and is never overwritten by a write: the write
// fails instead, so nothing the user had is lost.
class UserDefaults : public Port {
public:
    virtual std::optional<std::string> string(const std::string& domain, const std::string& key) const = 0;
    virtual Status setString(const std::string& domain, const std::string& key, const std::string& value) = 0;
    virtual Status remove(const std::string& domain, const std::string& key) = 0;
    virtual Status removeDomain(const std::string& domain) = 0;
};

}  // namespace tallowmere
