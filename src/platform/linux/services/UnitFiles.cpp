#include "platform/linux/services/UnitFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/Paths.h"
#include "platform/linux/services/SystemdUnitText.h"

namespace tallowmere {

namespace {

// Unit files are small; anything larger is not one of ours.
constexpr std::size_t kUnitSizeLimit = 64 * 1024;

Status writeAll(int descriptor, const std::string& contents) {
    std::size_t written = 0;
    while (written < contents.size()) {
        const ssize_t count = ::write(descriptor, contents.data() + written, contents.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return posixError(errno, "Cannot write the service unit");
        }
        written += static_cast<std::size_t>(count);
    }
    return success();
}

}  // namespace

std::optional<std::string> readSmallFile(const std::string& path) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (descriptor < 0) return std::nullopt;
    std::string contents;
    char buffer[4096];
    while (contents.size() <= kUnitSizeLimit) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) break;
        contents.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    return contents;
}

bool fileExists(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

Status makeFolders(const std::string& path) {
    if (path.empty() || path == "/") return success();
    struct stat status {};
    if (::stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return success();
        return posixError(ENOTDIR, path);
    }
    if (auto parent = makeFolders(parentPath(path)); !parent) return parent;
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return posixError(errno, path);
    return success();
}

Status writeGeneratedUnit(const std::string& path, const std::string& contents) {
    if (fileExists(path)) {
        auto existing = readSmallFile(path);
        if (!existing || !isGeneratedUnit(*existing)) {
            return posixError(EEXIST, path + " was not written by Tallowmere and is left as it is");
        }
    }
    if (auto folder = makeFolders(parentPath(path)); !folder) return folder;

    std::string temporary = path + ".XXXXXX";
    const int descriptor = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (descriptor < 0) return posixError(errno, "Cannot write " + path);
    Status written = writeAll(descriptor, contents);
    if (written && ::fchmod(descriptor, 0644) != 0) written = posixError(errno, "Cannot write " + path);
    if (::close(descriptor) != 0 && written) written = posixError(errno, "Cannot write " + path);
    if (written && ::rename(temporary.c_str(), path.c_str()) != 0) written = posixError(errno, "Cannot write " + path);
    if (!written) ::unlink(temporary.c_str());
    return written;
}

Status removeGeneratedUnit(const std::string& path) {
    if (!fileExists(path)) return success();
    auto existing = readSmallFile(path);
    if (!existing || !isGeneratedUnit(*existing)) return success();  // not ours: leave it
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return posixError(errno, "Cannot remove " + path);
    return success();
}

}  // namespace tallowmere
