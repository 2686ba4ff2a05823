#include "platform/linux/posix/FreedesktopTrash.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>

#include "common/Paths.h"
#include "platform/linux/posix/Folders.h"
#include "platform/linux/posix/WholeWrite.h"
#include "platform/linux/posix/XdgFolders.h"

namespace tallowmere::posix {

namespace {

constexpr int kNameAttempts = 10000;

// The one check of a path before anything moves: absolute, with no "." or ".." parts (the
// record must name the place exactly), something there, and not the file system's root.
Result<struct stat> checkTrashable(const std::string& path) {
    if (path.empty() || path[0] != '/') return programError(1, "the path is not absolute.");
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string part = path.substr(start, end - start);
        if (part == "." || part == "..") return programError(1, "the path is not in its plain form.");
        start = end + 1;
    }
    if (path == "/" || parentPath(path) == path) return programError(1, "it is the root folder.");
    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0) return posixError(errno, path);
    return item;
}

// A folder of the Trash, made private when missing; it must be a real folder.
Status trashFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return posixError(errno, path);
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) return posixError(errno, path);
    if (!S_ISDIR(status.st_mode)) return posixError(ENOTDIR, path);
    return success();
}

// The top folder of the file system holding `item`: the last ancestor of its real folder on
// the same device.
std::string mountTop(const std::string& path, dev_t device) {
    char* real = ::realpath(parentPath(path).c_str(), nullptr);
    std::string top = real != nullptr ? real : parentPath(path);
    std::free(real);
    for (;;) {
        const std::string parent = parentPath(top);
        struct stat status {};
        if (parent == top || ::stat(parent.c_str(), &status) != 0 || status.st_dev != device) return top;
        top = parent;
    }
}

// The Trash of a file system other than the home one. "$topdir/.Trash" counts only as a real,
// sticky folder (not a link someone could point elsewhere); "$topdir/.Trash-$uid" must be ours.
Result<std::string> volumeTrash(const std::string& top, dev_t device) {
    const std::string uid = std::to_string(::getuid());
    const std::string shared = joinPath(top, ".Trash");
    struct stat status {};
    if (::lstat(shared.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0 &&
        status.st_dev == device) {
        const std::string mine = joinPath(shared, uid);
        if (trashFolder(mine) && ::lstat(mine.c_str(), &status) == 0 && status.st_uid == ::getuid()) return mine;
    }
    const std::string own = joinPath(top, ".Trash-" + uid);
    if (auto made = trashFolder(own); !made) return made.error();
    if (::lstat(own.c_str(), &status) != 0) return posixError(errno, own);
    if (status.st_uid != ::getuid() || status.st_dev != device) return posixError(EPERM, own);
    return own;
}

std::string localTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// An item's record: "NAME.trashinfo" in the "info" folder beside the "files" folder that holds
// the item as NAME.
std::string recordOf(const std::string& trash, const std::string& name) {
    return joinPath(joinPath(trash, "info"), name + ".trashinfo");
}

// "name", then "name.2.ext", "name.3.ext", …
std::string candidateName(const std::string& base, int attempt) {
    if (attempt == 1) return base;
    const std::string extension = pathExtension(base);
    const std::string stem = extension.empty() ? base : base.substr(0, base.size() - extension.size() - 1);
    return stem + "." + std::to_string(attempt) + (extension.empty() ? "" : "." + extension);
}

}  // namespace

std::string trashInfoEscape(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

namespace {

Result<std::string> moveItem(const std::string& path, const std::string& originalPath) {
    const std::string recorded = originalPath.empty() ? path : originalPath;
    const auto item = checkTrashable(path);
    if (!item) return item.error();
    if (!originalPath.empty() && originalPath[0] != '/') return programError(1, "the path is not absolute.");

    std::string trash = joinPath(xdgHomeFolder(XdgBase::data), "Trash");
    if (auto made = createFolders(trash, 0700); !made) return made.error();
    struct stat trashStatus {};
    if (::stat(trash.c_str(), &trashStatus) != 0) return posixError(errno, trash);
    if (trashStatus.st_dev != item->st_dev) {
        auto other = volumeTrash(mountTop(path, item->st_dev), item->st_dev);
        if (!other) return other.error();
        trash = *other;
    }
    const std::string files = joinPath(trash, "files");
    if (auto made = trashFolder(files); !made) return made.error();
    if (auto made = trashFolder(joinPath(trash, "info")); !made) return made.error();

    const std::string contents =
        "[Trash Info]\nPath=" + trashInfoEscape(recorded) + "\nDeletionDate=" + localTimestamp() + "\n";
    const std::string base = lastPathComponent(recorded);
    for (int attempt = 1; attempt < kNameAttempts; ++attempt) {
        const std::string name = candidateName(base, attempt);
        const std::string infoPath = recordOf(trash, name);
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return posixError(errno, infoPath);
        Status written = writeWhole(fd, contents, infoPath);
        if (::close(fd) != 0 && written) written = posixError(errno, infoPath);
        if (!written) {
            ::unlink(infoPath.c_str());
            return written.error();
        }
        // A name taken in files/ without its record (left by a crash): try the next one.
        const std::string destination = joinPath(files, name);
        struct stat taken {};
        if (::lstat(destination.c_str(), &taken) == 0) {
            ::unlink(infoPath.c_str());
            continue;
        }
        if (::rename(path.c_str(), destination.c_str()) == 0) return destination;
        const int error = errno;
        ::unlink(infoPath.c_str());
        return posixError(error, path);
    }
    return posixError(EEXIST, path);
}

}  // namespace

Status restoreFromTrash(const std::string& trashed, const std::string& place) {
    const std::string files = parentPath(trashed);
    const std::string name = lastPathComponent(trashed);
    const std::string record = recordOf(parentPath(files), name);
    struct stat status {};
    if (lastPathComponent(files) != "files" || ::lstat(record.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return programError(1, "\u201c" + trashed + "\u201d is not an item of the Trash.");
    }
    if (::renameat2(AT_FDCWD, trashed.c_str(), AT_FDCWD, place.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        ProgramError failed = posixError(error, place);
        failed.description = "\u201c" + trashed + "\u201d could not be put back: " + failed.description;
        return failed;
    }
    // The item is back, which is what the caller needs; a record that could not be removed names
    // an item that is no longer there.
    (void)::unlink(record.c_str());
    return success();
}

Result<std::string> moveToTrash(const std::string& path, const std::string& originalPath) {
    auto moved = moveItem(path, originalPath);
    if (moved) return moved;
    // One kind of answer for every failure, naming the item first, then the cause.
    ProgramError error = moved.error();
    error.description = "\u201c" + path + "\u201d could not be moved to the Trash: " + error.description;
    return error;
}

}  // namespace tallowmere::posix
