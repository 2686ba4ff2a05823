/*
 * Starts the dashboard executable for tests and gathers what it leaves behind: output, exit
 * status, log, endpoint file and file modes. Both runDashboard and RunningDashboard launch the
 * child through spawn, which filters the environment; the first reads a command's output until it
 * ends, the second keeps a server running and watches it. waitUntil is the waiting loop behind the
 * endpoint and log waits. hasExited stores the status in waitStatus, which the destructor and
 * waitForExit rely on. A test must succeed in waitForEndpoint before it uses port or endpoint.
 */
#include "DashboardHarness.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace tallowmere::dashboard::test {

namespace {

// An inherited variable is dropped when extra names it too, so the child does not get the same
// name twice. With extra {HOME=/x}, the inherited HOME goes and HOME=/x is appended.
std::vector<std::string> childEnvironment(const Environment& extra)
{
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (!name.starts_with("TALLOWMERE_") && !extra.contains(name)) {
            entries.push_back(text);
        }
    }
    for (const auto& [name, value] : extra) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The result points into the strings of texts, so texts must outlive it unchanged. The final null
// marks the end of the array for posix_spawn.
std::vector<char*> pointers(std::vector<std::string>& texts)
{
    std::vector<char*> result;
    for (auto& text : texts) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

pid_t spawn(const fs::path& executable, const std::vector<std::string>& arguments, const Environment& environment,
            posix_spawn_file_actions_t* actions)
{
    std::vector<std::string> argv {executable.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto envp = childEnvironment(environment);
    auto argvPointers = pointers(argv);
    auto envPointers = pointers(envp);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno. The -1 returned below tells
    // callers that there is no child to wait for.
    const int error = ::posix_spawn(&pid, executable.c_str(), actions, nullptr, argvPointers.data(), envPointers.data());
    if (error != 0) {
        ADD_FAILURE() << "posix_spawn " << executable << ": " << std::strerror(error);
        return -1;
    }
    return pid;
}

int openPidFd(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

} // namespace

TemporaryFolder::TemporaryFolder()
{
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable array; root
    // then copies the result.
    char pattern[] = "/tmp/tallowmere-dashboard-test-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (made == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root = made;
}

TemporaryFolder::~TemporaryFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

fs::path makeBundle(const fs::path& parent, const std::optional<std::string>& version, const std::string& name)
{
    const fs::path bundle = parent / name;
    const fs::path macos = bundle / "Contents" / "MacOS";
    fs::create_directories(macos);
    std::error_code error;
    // A hard link keeps the tests fast; /proc/self/exe still names the bundle we made.
    fs::create_hard_link(TALLOWMERE_DASHBOARD_EXECUTABLE, macos / "tallowmere-dashboard", error);
    // A hard link cannot cross file systems, so a build folder on another one needs a real copy.
    // With a link, writing to the bundle's executable would change the built one.
    if (error) {
        fs::copy_file(TALLOWMERE_DASHBOARD_EXECUTABLE, macos / "tallowmere-dashboard");
    }
    std::ofstream plist(bundle / "Contents" / "Info.plist");
    plist << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
             "<plist version=\"1.0\">\n<dict>\n"
             "\t<key>CFBundleIdentifier</key>\n\t<string>app.tallowmere.desktop</string>\n";
    if (version) {
        plist << "\t<key>CFBundleVersion</key>\n\t<string>" << *version << "</string>\n";
    }
    plist << "</dict>\n</plist>\n";
    return bundle;
}

// Arguments go to tallowmere.args, one per line, and input to tallowmere.stdin. cat reads to end
// of input, so body does not start until the writer closes the script's standard input.
void installFakeShell(const fs::path& bundle, const std::string& body)
{
    const fs::path script = bundle / "Contents" / "MacOS" / "tallowmere";
    std::ofstream file(script);
    file << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.args\"\ncat > \"$0.stdin\"\n" << body << "\n";
    // Linux refuses to execute a file that is still open for writing, and closing also flushes the
    // text.
    file.close();
    fs::permissions(script, fs::perms::owner_all);
}

Finished runDashboard(const fs::path& executable, const std::vector<std::string>& arguments,
                      const Environment& environment, std::chrono::milliseconds deadline)
{
    int out[2];
    int err[2];
    // O_CLOEXEC keeps the original pipe ends out of the child; the copies made by adddup2 do not
    // carry the flag and stay open there.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const pid_t pid = spawn(executable, arguments, environment, &actions);
    // Once spawn has returned, the parent must also close its own write ends. While they stay open
    // the pipes report no end of file, and the loop below would run into the deadline.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Finished finished;
    if (pid < 0) {
        ::close(out[0]);
        ::close(err[0]);
        return finished;
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&finished.standardOutput, &finished.standardError};
    int open = 2;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // The cast drops fractions, so less than a millisecond left counts as expired. Output read
        // so far is kept, and waitpid below still collects the killed child.
        if (left.count() <= 0) {
            ADD_FAILURE() << "tallowmere-dashboard did not end in time";
            ::kill(pid, SIGKILL);
            break;
        }
        if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) {
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe with no data left reports POLLHUP without POLLIN, so both are needed
            // to reach the read that sees end of file.
            if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                char buffer[4096];
                const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
                if (got > 0) {
                    sinks[i]->append(buffer, static_cast<std::size_t>(got));
                } else {
                    ::close(fds[i].fd);
                    // poll skips negative descriptors, so the finished pipe stops waking the loop
                    // while the other is still read.
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) {
            ::close(fd.fd);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) {
        finished.exitStatus = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        finished.signal = WTERMSIG(status);
    }
    return finished;
}

bool waitUntil(const std::function<bool()>& ready, const std::vector<fs::path>& watched, std::chrono::milliseconds deadline)
{
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    for (const auto& path : watched) {
        ::inotify_add_watch(notify, path.c_str(), IN_CREATE | IN_MOVED_TO | IN_MODIFY | IN_DELETE | IN_ATTRIB | IN_CLOSE_WRITE);
    }
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool result = false;
    for (;;) {
        // Testing before looking at the clock means ready runs at least once, even with a deadline
        // of zero. A path that cannot be watched is still covered by the 50 ms limit on the sleep.
        if (ready()) {
            result = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd waiting {notify, POLLIN, 0};
        ::poll(&waiting, 1, static_cast<int>(std::min<long>(left.count(), 50)));
        char events[4096];
        // Events serve as a wake-up and are thrown away. Left in the queue they would make poll
        // return at once; the non-blocking read fails when it is empty and ends the loop.
        while (::read(notify, events, sizeof events) > 0) {
        }
    }
    ::close(notify);
    return result;
}

RunningDashboard::RunningDashboard(const fs::path& executable, const fs::path& data, const fs::path& log,
                                   const Environment& environment)
    : dataDirectory(data)
    , logFile(log)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // File actions run in the order they are added: the log must be open on standard output before
    // it is duplicated to standard error.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    child = spawn(executable, {"--no-browser", "--data", data.string()}, environment, &actions);
    posix_spawn_file_actions_destroy(&actions);
    if (child > 0) {
        pidFd = openPidFd(child);
    }
}

RunningDashboard::~RunningDashboard()
{
    // Once the child is reaped its number may belong to another process, so a stored waitStatus
    // rules out the kill. SIGKILL cannot be ignored, so the blocking waitpid returns.
    if (child > 0 && !waitStatus) {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
    }
    if (pidFd >= 0) {
        ::close(pidFd);
    }
}

std::optional<nlohmann::json> RunningDashboard::waitForEndpoint(std::chrono::milliseconds deadline)
{
    const fs::path file = endpointFile(dataDirectory);
    std::optional<nlohmann::json> content;
    // The data folder may not exist yet: watch the nearest existing ancestor too.
    std::vector<fs::path> watched {logFile.parent_path()};
    if (fs::exists(dataDirectory)) {
        watched.push_back(dataDirectory);
    }
    const bool found = waitUntil(
        [&] {
            // An exit ends the wait early with content still empty, so the caller gets nothing
            // without sitting out the deadline, even if an endpoint file was left on disk.
            if (hasExited()) {
                return true;
            }
            std::ifstream in(file);
            if (!in) {
                return false;
            }
            // With exceptions off, a half-written file parses to a discarded value, which is not
            // an object, so a later check tries again.
            auto parsed = nlohmann::json::parse(in, nullptr, false);
            if (!parsed.is_object()) {
                return false;
            }
            content = std::move(parsed);
            return true;
        },
        watched, deadline);
    if (!found || !content) {
        return std::nullopt;
    }
    announced = *content;
    listeningPort = portOf(announced);
    return content;
}

bool RunningDashboard::waitForLog(const std::string& text, std::chrono::milliseconds deadline)
{
    return waitUntil([&] { return log().find(text) != std::string::npos; }, {logFile}, deadline);
}

std::string RunningDashboard::log() const
{
    return readFile(logFile);
}

void RunningDashboard::signal(int number)
{
    // kill with -1 would reach each process the test may signal, so a failed start must stop here.
    ASSERT_GT(child, 0);
    ::kill(child, number);
}

// waitpid hands over the status once, so it is stored and later calls answer from the store. A
// failed start reads as not exited.
bool RunningDashboard::hasExited()
{
    if (waitStatus) {
        return true;
    }
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, WNOHANG) == child) {
        waitStatus = status;
        return true;
    }
    return false;
}

std::optional<int> RunningDashboard::waitForExit(std::chrono::milliseconds deadline)
{
    if (hasExited()) {
        return waitStatus;
    }
    if (pidFd >= 0) {
        pollfd waiting {pidFd, POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + deadline;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || ::poll(&waiting, 1, static_cast<int>(left.count())) > 0 || errno != EINTR) {
                break;
            }
        }
    } else {
        waitUntil([&] { return hasExited(); }, {}, deadline);
    }
    // A readable pidfd tells that the process ended but does not collect it; this call does. After
    // a timeout waitStatus stays empty.
    hasExited();
    return waitStatus;
}

std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// A missing file gives an empty list, while a blank or malformed line makes parse throw.
std::vector<nlohmann::json> readJsonLines(const fs::path& path)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

std::string endpointFile(const fs::path& dataDirectory)
{
    return (dataDirectory / "dashboard-endpoint.json").string();
}

unsigned portOf(const nlohmann::json& endpoint)
{
    const std::string url = endpoint.value("url", "");
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) {
        return 0;
    }
    return static_cast<unsigned>(std::stoul(url.substr(prefix.size())));
}

// lstat looks at a symbolic link itself, not its target. The mask removes the file type: 0100644
// becomes 0644. A failed lookup gives 0.
mode_t modeOf(const fs::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return 0;
    }
    return info.st_mode & 07777;
}

} // namespace tallowmere::dashboard::test
