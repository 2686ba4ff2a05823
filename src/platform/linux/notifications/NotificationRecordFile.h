#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/ProgramError.h"

namespace tallowmere {

// A small private record of this user's, kept as one JSON object in a file of mode 0600 inside
// a folder of mode 0700. Writes replace the file atomically under an exclusive lock, so several
// processes of the application can update it at once.
//
// A record that cannot be read as an object reads as empty. The next update keeps the unreadable
// file beside the record (name + ".corrupt") before writing a fresh one; something that is not a
// regular file of ours is never replaced.
class NotificationRecordFile {
public:
    NotificationRecordFile(std::string path, unsigned userId);

    const std::string& path() const { return path_; }
    nlohmann::json read() const;
    // Runs `change` on the current contents and writes the result, all under the lock.
    Status update(const std::function<void(nlohmann::json& record)>& change);

private:
    std::string path_;
    unsigned userId_;
};

}  // namespace tallowmere
