#include "PrivateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

namespace tallowmere::dashboard {

namespace {

bool writeAll(int fd, std::string_view content)
{
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

std::string systemErrorText(int error)
{
    return std::strerror(error);
}

std::optional<std::string> makePrivateDirectory(const std::string& path)
{
    if (path.empty()) {
        return "The data folder path is empty.";
    }
    const std::filesystem::path target = std::filesystem::absolute(path);
    std::filesystem::path current;
    for (const auto& part : target) {
        current /= part;
        if (::mkdir(current.c_str(), 0700) == 0) {
            continue;
        }
        if (errno != EEXIST) {
            return "Could not create the folder " + current.string() + ": " + systemErrorText(errno) + ".";
        }
    }
    struct stat info {};
    if (::stat(target.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        return target.string() + " is not a folder.";
    }
    return std::nullopt;
}

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view content, mode_t mode)
{
    const std::filesystem::path target(path);
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp creates the file with mode 0600, so the content is private from its first byte.
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        return "Could not create a temporary file beside " + path + ": " + systemErrorText(errno) + ".";
    }
    const std::string temporary(name.data());
    auto fail = [&](const std::string& what) -> std::optional<std::string> {
        const int error = errno;
        ::close(fd);
        ::unlink(temporary.c_str());
        return "Could not " + what + " " + path + ": " + systemErrorText(error) + ".";
    };
    if (!writeAll(fd, content)) {
        return fail("write");
    }
    if (mode != 0600 && ::fchmod(fd, mode) != 0) {
        return fail("set the permissions of");
    }
    if (::fsync(fd) != 0) {
        return fail("write");
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return "Could not write " + path + ": " + systemErrorText(error) + ".";
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        return "Could not replace " + path + ": " + systemErrorText(error) + ".";
    }
    return std::nullopt;
}

std::optional<std::string> appendPrivateLine(const std::string& path, std::string_view line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return "Could not open " + path + ": " + systemErrorText(errno) + ".";
    }
    // One write per line keeps concurrent appenders from interleaving inside a line.
    std::string text(line);
    text.push_back('\n');
    const bool written = writeAll(fd, text);
    const int error = errno;
    ::close(fd);
    if (!written) {
        return "Could not write " + path + ": " + systemErrorText(error) + ".";
    }
    return std::nullopt;
}

namespace {

std::optional<std::string> readRegularFile(const std::string& path, std::size_t limit, bool requirePrivate)
{
    // O_NONBLOCK: a FIFO planted at the path must not hang us before the kind check.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    const bool acceptable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::getuid()
        && (!requirePrivate || (info.st_mode & 077) == 0) && info.st_size >= 0 && static_cast<std::size_t>(info.st_size) <= limit;
    if (!acceptable) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
        if (content.size() > limit) {
            ::close(fd);
            return std::nullopt;
        }
    }
    ::close(fd);
    return content;
}

} // namespace

std::optional<std::string> readPrivateFile(const std::string& path, std::size_t limit)
{
    return readRegularFile(path, limit, true);
}

std::optional<std::string> readOwnFile(const std::string& path, std::size_t limit)
{
    return readRegularFile(path, limit, false);
}

} // namespace tallowmere::dashboard
