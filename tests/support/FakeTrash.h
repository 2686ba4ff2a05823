#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/Paths.h"
#include "platform/Trash.h"

namespace tallowmere {

// A Trash that really moves items, into a folder of the test's choosing, so that what the logic
// sees afterwards is what it would see with the real one. Fails as the real one does for a
// missing item, and for any path the test names in `failures`, moving nothing then.
class FakeTrash final : public Trash {
public:
    explicit FakeTrash(std::string folder) : folder_(std::move(folder)) {}

    std::vector<std::string> trashed;                // original paths, in the order they went
    std::vector<std::string> attempts;               // every path asked for, moved or not
    std::map<std::string, std::string> failures;     // path → description of the failure

    Status moveToTrash(const std::string& path) override {
        attempts.push_back(path);
        if (const auto failure = failures.find(path); failure != failures.end()) {
            return ProgramError{"gio", 14, failure->second};
        }
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) return posixError(errno, path);
        ::mkdir(folder_.c_str(), 0700);
        const std::string target = joinPath(folder_, std::to_string(trashed.size()) + "-" + lastPathComponent(path));
        if (std::rename(path.c_str(), target.c_str()) != 0) return posixError(errno, path);
        trashed.push_back(path);
        return success();
    }

private:
    std::string folder_;
};

}  // namespace tallowmere
