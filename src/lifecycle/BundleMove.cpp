#include "lifecycle/BundleMove.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/Paths.h"
#include "platform/linux/posix/Folders.h"
#include "platform/linux/posix/FreedesktopTrash.h"
#include "platform/linux/posix/WholeWrite.h"

namespace tallowmere {

namespace {

constexpr std::size_t kChunk = 256 * 1024;

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// The user reads where the bundle was going, not which file inside it failed.
ProgramError targetError(int error, const std::string& folder) {
    if (error == ENOSPC || error == EDQUOT) {
        return programError(kMoveNoSpace, "There is not enough free disk space in \u201c" + folder +
                                              "\u201d for Tallowmere.");
    }
    if (error == EROFS || error == EACCES || error == EPERM) {
        return programError(kMoveNotWritable, "Tallowmere cannot be put in \u201c" + folder + "\u201d: " +
                                                  std::strerror(error) + ".");
    }
    return programError(kMoveFailed, "Tallowmere could not be moved to \u201c" + folder + "\u201d: " +
                                         std::strerror(error) + ".");
}

ProgramError sourceError(int error, const std::string& path) {
    return programError(kMoveFailed, "Tallowmere could not be read at \u201c" + path + "\u201d: " +
                                         std::strerror(error) + ".");
}

Status syncFolder(const std::string& path) {
    Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid() || ::fsync(folder.get()) != 0) return posixError(errno, path);
    return success();
}

Result<std::vector<std::string>> listFolder(const std::string& path) {
    DIR* listing = ::opendir(path.c_str());
    if (listing == nullptr) return posixError(errno, path);
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) names.emplace_back(entry->d_name);
    }
    const int error = errno;
    ::closedir(listing);
    if (error != 0) return posixError(error, path);
    std::sort(names.begin(), names.end());
    return names;
}

Result<std::string> linkTarget(const std::string& path) {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) return posixError(length < 0 ? errno : ENAMETOOLONG, path);
    return std::string(buffer.data(), static_cast<std::size_t>(length));
}

// Copies one item of the bundle; `destination` does not exist yet, except for the bundle's own
// folder, which is made beforehand. Errors come back as sentences about `folder`, the target's.
std::optional<ProgramError> copyItem(const std::string& source, const std::string& destination, const std::string& folder,
                                     bool destinationMade) {
    struct stat status {};
    if (::lstat(source.c_str(), &status) != 0) return sourceError(errno, source);
    const mode_t mode = status.st_mode & 07777;
    if (S_ISDIR(status.st_mode)) {
        if (!destinationMade && ::mkdir(destination.c_str(), 0700) != 0) return targetError(errno, folder);
        auto names = listFolder(source);
        if (!names) return sourceError(static_cast<int>(names.error().code), source);
        for (const auto& name : *names) {
            if (auto failed = copyItem(joinPath(source, name), joinPath(destination, name), folder, false)) return failed;
        }
        // Its own mode last: a folder without write permission is filled first.
        if (::chmod(destination.c_str(), mode) != 0) return targetError(errno, folder);
        if (auto synced = syncFolder(destination); !synced) return targetError(static_cast<int>(synced.error().code), folder);
        return std::nullopt;
    }
    if (S_ISLNK(status.st_mode)) {
        auto target = linkTarget(source);
        if (!target) return sourceError(static_cast<int>(target.error().code), source);
        if (::symlink(target->c_str(), destination.c_str()) != 0) return targetError(errno, folder);
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        return programError(kMoveUnsupportedItem, "Tallowmere could not be moved: \u201c" + source +
                                                      "\u201d is neither a file, a folder nor a link.");
    }
    Descriptor input(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!input.valid()) return sourceError(errno, source);
    Descriptor output(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!output.valid()) return targetError(errno, folder);
    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t got = ::read(input.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return sourceError(errno, source);
        if (got == 0) break;
        if (auto written = posix::writeWhole(output.get(), std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            !written) {
            return targetError(static_cast<int>(written.error().code), folder);
        }
    }
    if (::fchmod(output.get(), mode) != 0 || ::fsync(output.get()) != 0) return targetError(errno, folder);
    return std::nullopt;
}

bool sameContents(const std::string& first, const std::string& second) {
    Descriptor a(::open(first.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    Descriptor b(::open(second.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!a.valid() || !b.valid()) return false;
    std::vector<char> left(kChunk);
    std::vector<char> right(kChunk);
    for (;;) {
        const ssize_t got = ::read(a.get(), left.data(), left.size());
        if (got < 0) return false;
        std::size_t have = 0;
        while (have < static_cast<std::size_t>(got)) {
            const ssize_t more = ::read(b.get(), right.data() + have, static_cast<std::size_t>(got) - have);
            if (more <= 0) return false;
            have += static_cast<std::size_t>(more);
        }
        if (std::memcmp(left.data(), right.data(), have) != 0) return false;
        if (got == 0) {
            char extra = 0;
            return ::read(b.get(), &extra, 1) == 0;
        }
    }
}

// The copy read back: the same names, kinds, modes, link targets and bytes.
bool sameTree(const std::string& source, const std::string& copy) {
    struct stat original {};
    struct stat copied {};
    if (::lstat(source.c_str(), &original) != 0 || ::lstat(copy.c_str(), &copied) != 0) return false;
    if ((original.st_mode & S_IFMT) != (copied.st_mode & S_IFMT)) return false;
    if (S_ISLNK(original.st_mode)) {
        const auto a = linkTarget(source);
        const auto b = linkTarget(copy);
        return a && b && *a == *b;
    }
    if ((original.st_mode & 07777) != (copied.st_mode & 07777)) return false;
    if (S_ISREG(original.st_mode)) return original.st_size == copied.st_size && sameContents(source, copy);
    const auto names = listFolder(source);
    const auto copiedNames = listFolder(copy);
    if (!names || !copiedNames || *names != *copiedNames) return false;
    return std::all_of(names->begin(), names->end(), [&](const std::string& name) {
        return sameTree(joinPath(source, name), joinPath(copy, name));
    });
}

Result<std::string> makeHiddenFolderBeside(const std::string& target) {
    std::string pattern = joinPath(parentPath(target), "." + lastPathComponent(target) + ".moving-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) return targetError(errno, parentPath(target));
    return pattern;
}

// Takes the original away once its copy is in place: first out of sight under a hidden name in
// its folder (one rename, so the user never finds half a bundle under the real name), then removed.
std::optional<ProgramError> removeOriginal(const std::string& source) {
    const std::string hidden = joinPath(parentPath(source), "." + lastPathComponent(source) + ".moved-" +
                                                              std::to_string(::getpid()));
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, hidden.c_str(), RENAME_NOREPLACE) != 0) {
        return programError(kMoveFailed, "The original could not be removed from \u201c" + parentPath(source) +
                                             "\u201d: " + std::strerror(errno) + ".");
    }
    if (auto removed = posix::removeTree(hidden); !removed) {
        return programError(kMoveFailed, "The original could not be removed completely; what is left of it is in \u201c" +
                                             hidden + "\u201d.");
    }
    return std::nullopt;
}

// Puts the bundle at `target`, where nothing is: one rename, or a whole, checked copy.
Result<BundleMoved> placeBundle(const std::string& source, const std::string& target) {
    const std::string folder = parentPath(target);
    BundleMoved moved;
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        (void)syncFolder(folder);
        return moved;
    }
    if (errno == EEXIST) {
        return programError(kMoveTargetExists, "\u201c" + folder + "\u201d already has a " + lastPathComponent(target) + ".");
    }
    if (errno != EXDEV) return targetError(errno, folder);

    // Another file system: a whole, checked copy first, under a name nobody starts.
    moved.copied = true;
    auto staging = makeHiddenFolderBeside(target);
    if (!staging) return staging.error();
    const auto abandon = [&](ProgramError error) -> Result<BundleMoved> {
        (void)posix::removeTree(*staging);
        return error;
    };
    if (auto failed = copyItem(source, *staging, folder, true)) return abandon(*failed);
    if (!sameTree(source, *staging)) {
        return abandon(programError(kMoveCopyDiffers, "The copy of Tallowmere in \u201c" + folder +
                                                          "\u201d did not match the original, so it was removed."));
    }
    if (::renameat2(AT_FDCWD, staging->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            return abandon(programError(kMoveTargetExists,
                                        "\u201c" + folder + "\u201d already has a " + lastPathComponent(target) + "."));
        }
        return abandon(targetError(error, folder));
    }
    (void)syncFolder(folder);
    moved.originalKept = removeOriginal(source);
    return moved;
}

// A replaced copy that went to the Trash for a move that then failed goes back where it was,
// so that a failed move changes nothing. Answers whether it is back.
bool putBackFromTrash(const std::string& trashed, const std::string& place) {
    if (!posix::restoreFromTrash(trashed, place)) return false;
    (void)syncFolder(parentPath(place));
    return true;
}

}  // namespace

Result<BundleMoved> moveBundle(const std::string& source, const std::string& target, bool replaceExisting) {
    const std::string folder = parentPath(target);
    struct stat original {};
    if (::lstat(source.c_str(), &original) != 0 || !S_ISDIR(original.st_mode)) {
        return sourceError(errno != 0 ? errno : ENOTDIR, source);
    }
    if (auto made = posix::createFolders(folder, 0755); !made) return targetError(static_cast<int>(made.error().code), folder);

    struct stat existing {};
    if (::lstat(target.c_str(), &existing) != 0) return placeBundle(source, target);
    if (!replaceExisting) {
        return programError(kMoveTargetExists, "\u201c" + folder + "\u201d already has a " + lastPathComponent(target) + ".");
    }
    // The copy being replaced stays recoverable.
    const auto trashed = posix::moveToTrash(target);
    if (!trashed) {
        return programError(kMoveFailed, "The Tallowmere already in \u201c" + folder +
                                             "\u201d could not be moved to the Trash: " + trashed.error().description);
    }
    auto placed = placeBundle(source, target);
    if (!placed && !putBackFromTrash(*trashed, target)) {
        auto error = placed.error();
        error.description += " The Tallowmere that was in \u201c" + folder + "\u201d is in the Trash.";
        return error;
    }
    return placed;
}

}  // namespace tallowmere
