#include "updater/FreedesktopTrash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/Paths.h"

namespace tallowmere {

namespace {

Status makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return success();
        return posixError(ENOTDIR, path);
    }
    return posixError(errno, path);
}

Status makeFolders(const std::string& path) {
    if (path.empty() || path == "/") return success();
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) return S_ISDIR(status.st_mode) ? success() : Status(posixError(ENOTDIR, path));
    if (auto parent = makeFolders(parentPath(path)); !parent) return parent;
    return makeFolder(path);
}

std::string homeTrash() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return joinPath(dataHome, "Trash");
    const char* home = std::getenv("HOME");
    return joinPath(joinPath(home ? home : "/", ".local/share"), "Trash");
}

// The top folder of the file system holding `path`: the last ancestor on the same device.
std::string mountTop(const std::string& path, dev_t device) {
    std::string top = path;
    for (;;) {
        const std::string parent = parentPath(top);
        struct stat status {};
        if (parent == top || ::lstat(parent.c_str(), &status) != 0 || status.st_dev != device) return top;
        top = parent;
    }
}

std::string localTimestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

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

Result<std::string> moveToTrash(const std::string& path, const std::string& originalPath) {
    struct stat item {};
    if (::lstat(path.c_str(), &item) != 0) return posixError(errno, path);

    std::string trash = homeTrash();
    if (auto made = makeFolders(trash); !made) return made.error();
    struct stat trashStatus {};
    if (::stat(trash.c_str(), &trashStatus) != 0) return posixError(errno, trash);
    if (trashStatus.st_dev != item.st_dev) {
        trash = joinPath(mountTop(path, item.st_dev), ".Trash-" + std::to_string(::getuid()));
        if (auto made = makeFolder(trash); !made) return made.error();
    }
    const std::string files = joinPath(trash, "files");
    const std::string info = joinPath(trash, "info");
    if (auto made = makeFolder(files); !made) return made.error();
    if (auto made = makeFolder(info); !made) return made.error();

    const std::string contents = "[Trash Info]\nPath=" + trashInfoEscape(originalPath.empty() ? path : originalPath) + "\nDeletionDate=" + localTimestamp() + "\n";
    const std::string base = lastPathComponent(originalPath.empty() ? path : originalPath);
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string name = candidateName(base, attempt);
        const std::string infoPath = joinPath(info, name + ".trashinfo");
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) return posixError(errno, infoPath);
        const bool written = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        const bool closed = ::close(fd) == 0;
        const std::string destination = joinPath(files, name);
        struct stat taken {};
        if (written && closed && ::lstat(destination.c_str(), &taken) != 0 && ::rename(path.c_str(), destination.c_str()) == 0) {
            return destination;
        }
        const int error = errno;
        ::unlink(infoPath.c_str());
        // A name taken in files/ without its info file: try the next one.
        if (written && closed && ::lstat(destination.c_str(), &taken) == 0) continue;
        return posixError(error ? error : EIO, path);
    }
    return posixError(EEXIST, path);
}

}  // namespace tallowmere
