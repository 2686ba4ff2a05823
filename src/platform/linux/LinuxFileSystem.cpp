#include <fcntl.h>
#include <pwd.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "common/Paths.h"
#include "platform/linux/LinuxPorts.h"

namespace tallowmere {

namespace {

FileType typeOf(mode_t mode) {
    if (S_ISREG(mode)) return FileType::regular;
    if (S_ISDIR(mode)) return FileType::directory;
    if (S_ISLNK(mode)) return FileType::symbolicLink;
    if (S_ISFIFO(mode)) return FileType::fifo;
    if (S_ISCHR(mode)) return FileType::characterDevice;
    if (S_ISBLK(mode)) return FileType::blockDevice;
    if (S_ISSOCK(mode)) return FileType::socket;
    return FileType::other;
}

FileAttributes attributesOf(const struct stat& status) {
    return FileAttributes{typeOf(status.st_mode), status.st_uid, status.st_mode & 07777U,
                          static_cast<std::uint64_t>(status.st_size)};
}

std::string xdgFolder(const char* variable, const std::string& home, const char* fallback) {
    const char* value = std::getenv(variable);
    // Relative values are invalid by the XDG rules and are ignored.
    if (value != nullptr && value[0] == '/') return value;
    return joinPath(home, fallback);
}

// The freedesktop Trash through GIO, loaded only when something is trashed: the command modes
// start often and must not pay for GIO at every start.
Result<std::string> trashWithGio(const std::string& path) {
    struct GError {
        std::uint32_t domain;
        int code;
        char* message;
    };
    using NewForPath = void* (*)(const char*);
    using Trash = int (*)(void*, void*, GError**);
    using Unref = void (*)(void*);
    using FreeError = void (*)(GError*);
    static void* gio = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (gio == nullptr) return programError(1, "The Trash is not available on this system.");
    const auto newForPath = reinterpret_cast<NewForPath>(::dlsym(gio, "g_file_new_for_path"));
    const auto trash = reinterpret_cast<Trash>(::dlsym(gio, "g_file_trash"));
    const auto unref = reinterpret_cast<Unref>(::dlsym(gio, "g_object_unref"));
    const auto freeError = reinterpret_cast<FreeError>(::dlsym(gio, "g_error_free"));
    if (!newForPath || !trash || !unref || !freeError) return programError(1, "The Trash is not available on this system.");

    void* file = newForPath(path.c_str());
    GError* error = nullptr;
    const int moved = trash(file, nullptr, &error);
    unref(file);
    if (!moved) {
        ProgramError failure{"gio", error != nullptr ? error->code : 0,
                             error != nullptr && error->message != nullptr ? error->message
                                                                           : "The item could not be moved to the Trash."};
        if (error != nullptr) freeError(error);
        return failure;
    }
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = (dataHome != nullptr && dataHome[0] == '/') ? std::string(dataHome)
                                                                         : joinPath(home ? home : "/", ".local/share");
    return joinPath(base, "Trash/files/" + lastPathComponent(path));
}

class LinuxFileSystem final : public FileSystem {
public:
    std::optional<FileAttributes> attributes(const std::string& path) const override {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
        return attributesOf(status);
    }

    bool exists(const std::string& path) const override { return ::access(path.c_str(), F_OK) == 0; }

    std::optional<std::string> resolveSymbolicLinks(const std::string& path) const override {
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) return std::nullopt;
        std::string result(resolved);
        std::free(resolved);
        return result;
    }

    Status createDirectory(const std::string& path, unsigned mode, bool intermediates) override {
        if (intermediates) {
            const std::string parent = parentPath(path);
            if (parent != path && parent != "/" && parent != "." && !exists(parent)) {
                if (Status made = createDirectory(parent, mode, true); !made) return made;
            }
        }
        if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
            const int error = errno;
            struct stat status {};
            if (error == EEXIST && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) return success();
            return posixError(error, path);
        }
        // The umask must not weaken or widen what was asked for.
        ::chmod(path.c_str(), static_cast<mode_t>(mode));
        return success();
    }

    Status createFile(const std::string& path, unsigned mode, const std::string& contents) override {
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                                      static_cast<mode_t>(mode));
        if (descriptor < 0) return posixError(errno, path);
        FileHandle handle(descriptor);
        ::fchmod(descriptor, static_cast<mode_t>(mode));
        std::size_t done = 0;
        while (done < contents.size()) {
            const ssize_t written = ::write(descriptor, contents.data() + done, contents.size() - done);
            if (written < 0) {
                if (errno == EINTR) continue;
                return posixError(errno, path);
            }
            done += static_cast<std::size_t>(written);
        }
        return success();
    }

    Result<FileHandle> openForAppend(const std::string& path) override {
        // Opening a FIFO for writing waits for a reader, possibly forever; without one, this
        // fails at once instead. Writes through the handle block again as usual.
        const int descriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
        if (descriptor < 0) return posixError(errno, path);
        FileHandle handle(descriptor);
        const int flags = ::fcntl(descriptor, F_GETFL);
        if (flags < 0 || ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) return posixError(errno, path);
        return handle;
    }

    Result<OpenedFile> openNoFollow(const std::string& path, std::uint64_t sizeLimit) const override {
        // Judge the path first, so a device or FIFO is never opened at all.
        struct stat before {};
        if (::lstat(path.c_str(), &before) != 0) return posixError(errno, path);
        OpenedFile opened{attributesOf(before), {}};
        if (!S_ISREG(before.st_mode)) return opened;

        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (descriptor < 0) return posixError(errno, path);
        FileHandle handle(descriptor);
        struct stat status {};
        if (::fstat(descriptor, &status) != 0) return posixError(errno, path);
        opened.attributes = attributesOf(status);
        // Something else was put at the path between the two looks: judge what we hold.
        if (!S_ISREG(status.st_mode) || static_cast<std::uint64_t>(status.st_size) > sizeLimit) return opened;

        std::string contents;
        std::vector<char> buffer(4096);
        while (contents.size() <= sizeLimit) {
            const ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
            if (got < 0) {
                if (errno == EINTR) continue;
                return posixError(errno, path);
            }
            if (got == 0) break;
            contents.append(buffer.data(), static_cast<std::size_t>(got));
        }
        opened.contents = std::move(contents);
        return opened;
    }

    Result<std::string> moveToTrash(const std::string& path) override { return trashWithGio(path); }

    Status remove(const std::string& path) override {
        if (::unlink(path.c_str()) == 0) return success();
        if (errno == EISDIR || errno == EPERM) {
            if (::rmdir(path.c_str()) == 0) return success();
        }
        return posixError(errno, path);
    }

    std::string homeDirectory() const override {
        const char* home = std::getenv("HOME");
        if (home != nullptr && home[0] == '/') return home;
        const passwd* entry = ::getpwuid(::getuid());
        return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
    }

    std::string applicationSupportDirectory() const override {
        return xdgFolder("XDG_DATA_HOME", homeDirectory(), ".local/share");
    }
    std::string cachesDirectory() const override { return xdgFolder("XDG_CACHE_HOME", homeDirectory(), ".cache"); }
    std::string webDataDirectory() const override {
        // Beside, never inside, the data directory: its existence decides which data folder is used.
        return joinPath(applicationSupportDirectory(), "app.tallowmere.desktop/WebKit");
    }
};

}  // namespace

std::shared_ptr<FileSystem> makeLinuxFileSystem() { return std::make_shared<LinuxFileSystem>(); }

}  // namespace tallowmere
