#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/ProgramError.h"
#include "platform/FileHandle.h"
#include "platform/Port.h"

namespace tallowmere {

enum class FileType { regular, directory, symbolicLink, fifo, characterDevice, blockDevice, socket, other };

struct FileAttributes {
    FileType type = FileType::other;
    unsigned owner = 0;        // numeric user id
    unsigned permissions = 0;  // the permission bits (07777)
    std::uint64_t size = 0;
};

// A file opened without following a final symbolic link, judged and read through one
// descriptor: the attributes belong to exactly the bytes returned.
struct OpenedFile {
    FileAttributes attributes;
    std::string contents;  // empty unless the file was a regular file within the limit
};

// The file system as the shell uses it. Paths are absolute.
class FileSystem : public Port {
public:
    // Attributes of the path itself; a final symbolic link is not followed.
    virtual std::optional<FileAttributes> attributes(const std::string& path) const = 0;
    // Whether anything exists at the path, following symbolic links (a dangling link does not).
    virtual bool exists(const std::string& path) const = 0;
    // Resolves every symbolic link in the path; absent when that fails.
    virtual std::optional<std::string> resolveSymbolicLinks(const std::string& path) const = 0;

    // Creates the directory (and, with `intermediates`, missing parents) with `mode` for each
    // directory created here. An existing directory is success and keeps its permissions.
    virtual Status createDirectory(const std::string& path, unsigned mode, bool intermediates) = 0;
    // Creates a new file with `mode` holding `contents`; fails if anything exists at the path.
    virtual Status createFile(const std::string& path, unsigned mode, const std::string& contents) = 0;
    // Opens an existing file for appending.
    virtual Result<FileHandle> openForAppend(const std::string& path) = 0;
    // Opens the path without following a final link and without blocking on a FIFO; the
    // contents are read only for a regular file of at most `sizeLimit` bytes.
    virtual Result<OpenedFile> openNoFollow(const std::string& path, std::uint64_t sizeLimit) const = 0;

    // Moves the item to the user's Trash; answers where it went.
    virtual Result<std::string> moveToTrash(const std::string& path) = 0;
    virtual Status remove(const std::string& path) = 0;

    virtual std::string homeDirectory() const = 0;
    // Where per-user application data lives (the Mac's Application Support).
    virtual std::string applicationSupportDirectory() const = 0;
    virtual std::string cachesDirectory() const = 0;
    // Where the embedded web view keeps its data.
    virtual std::string webDataDirectory() const = 0;
};

}  // namespace tallowmere
