#pragma once

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tallowmere::dashboard::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Extra environment for a child; every other TALLOWMERE_* variable of the test is left out, so
// the child sees exactly the faults and bundle a test asks for.
using Environment = std::map<std::string, std::string>;

class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const fs::path& path() const { return root; }

private:
    fs::path root;
};

// X.app/Contents/MacOS/tallowmere-dashboard (the built executable) with an Info.plist whose
// CFBundleVersion is `version` (no key when nothing). Returns the bundle folder.
fs::path makeBundle(const fs::path& parent, const std::optional<std::string>& version, const std::string& name = "Tallowmere.app");

// A stand-in for the shell executable in `bundle`: a script that records its arguments and
// standard input beside itself and then runs `body` (shell text).
void installFakeShell(const fs::path& bundle, const std::string& body);

struct Finished {
    int exitStatus = -1; // -1 when ended by a signal
    int signal = 0;
    std::string standardOutput;
    std::string standardError;
};

// Runs a command invocation to its end, reading both pipes to their end before the wait, as the
// shell does. Fails the test (and kills the child) if it takes longer than `deadline`.
Finished runDashboard(const fs::path& executable, const std::vector<std::string>& arguments,
                      const Environment& environment = {}, std::chrono::milliseconds deadline = 20s);

// Waits until `ready` answers true, re-checking when something changes in `watched` (inotify)
// and at least every 50 ms; false when the deadline passes first.
bool waitUntil(const std::function<bool()>& ready, const std::vector<fs::path>& watched, std::chrono::milliseconds deadline = 10s);

// A server started with "--no-browser --data DIR"; its output goes to a log file. The destructor
// kills it if it still runs.
class RunningDashboard {
public:
    RunningDashboard(const fs::path& executable, const fs::path& dataDirectory, const fs::path& logFile,
                     const Environment& environment = {});
    ~RunningDashboard();
    RunningDashboard(const RunningDashboard&) = delete;
    RunningDashboard& operator=(const RunningDashboard&) = delete;

    // The endpoint file's content once it exists and parses; nothing after the deadline.
    std::optional<nlohmann::json> waitForEndpoint(std::chrono::milliseconds deadline = 10s);
    // Waits for a line containing `text` in the server's log.
    bool waitForLog(const std::string& text, std::chrono::milliseconds deadline = 10s);
    std::string log() const;

    void signal(int number);
    // The raw wait status once the process has ended; nothing after the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds deadline = 5s);
    bool hasExited();

    pid_t pid() const { return child; }
    unsigned port() const { return listeningPort; }
    const nlohmann::json& endpoint() const { return announced; }

private:
    fs::path dataDirectory;
    fs::path logFile;
    pid_t child = -1;
    int pidFd = -1;
    std::optional<int> waitStatus;
    unsigned listeningPort = 0;
    nlohmann::json announced;
};

std::string readFile(const fs::path& path);
std::vector<nlohmann::json> readJsonLines(const fs::path& path);
std::string endpointFile(const fs::path& dataDirectory);
unsigned portOf(const nlohmann::json& endpoint);
mode_t modeOf(const fs::path& path);

} // namespace tallowmere::dashboard::test
