#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmere::dashboard {

// Small file helpers for the data folder. Each returns an error text on failure, nothing on success.

// Creates `path` and any missing parents; the folders created here get mode 0700, existing ones are
// left as they are.
std::optional<std::string> makePrivateDirectory(const std::string& path);

// Replaces `path` as a whole: the content goes to a temporary file in the same folder (mode 0600,
// then `mode`), which is then renamed over `path`, so a reader sees the old file or the new one,
// never a partial one.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view content, mode_t mode = 0600);

// Appends one line (a line feed is added) to `path`, creating it with mode 0600 when missing.
// Symbolic links are not followed.
std::optional<std::string> appendPrivateLine(const std::string& path, std::string_view line);

// The whole content of a regular file of the current user without group or other permission
// bits and at most `limit` bytes; nothing otherwise. A symbolic link is refused.
std::optional<std::string> readPrivateFile(const std::string& path, std::size_t limit);

// As readPrivateFile, but without the permission rule: for files we wrote ourselves.
std::optional<std::string> readOwnFile(const std::string& path, std::size_t limit);

// Text of errno for messages.
std::string systemErrorText(int error);

} // namespace tallowmere::dashboard
