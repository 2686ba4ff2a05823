// The command invocations of the real executable and their exit statuses.

#include "ServerFixture.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>

namespace tallowmere::dashboard::test {
namespace {

class CommandTest : public ServerFixture {
protected:
    Finished run(const std::vector<std::string>& arguments, const Environment& environment = {})
    {
        return runDashboard(executable, arguments, environment);
    }

    std::vector<fs::path> backupFolders() const
    {
        std::vector<fs::path> folders;
        if (fs::exists(data / "backups")) {
            for (const auto& entry : fs::directory_iterator(data / "backups")) {
                folders.push_back(entry.path());
            }
        }
        return folders;
    }
};

TEST_F(CommandTest, ResolveProfilePrintsTheProfileFolderWhenSet)
{
    const auto set = run({"--resolve-profile"}, {{"TALLOWMERE_PROFILE", "/srv/profiles/work"}});
    EXPECT_EQ(set.exitStatus, 0);
    EXPECT_EQ(set.standardOutput, "/srv/profiles/work\n");

    for (const Environment& environment : {Environment {}, Environment {{"TALLOWMERE_PROFILE", ""}}}) {
        const auto unset = run({"--resolve-profile"}, environment);
        EXPECT_EQ(unset.exitStatus, 0);
        EXPECT_EQ(unset.standardOutput, "");
    }
}

TEST_F(CommandTest, AnythingElseGetsTheUsageLineAndStatus2)
{
    const std::string dir = data.string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--bogus"},
        {"--no-browser"},
        {"--data", dir},
        {"--data"},
        {"--no-browser", "--data"},
        {"--native-update", "--data", dir},
        {"--native-update", "restart", "--data", dir},
        {"--native-update", "prepare"},
        {"--migrate-mac-services"},
        {"--prepare-uninstall", "--data", dir, "--data", dir},
        {"--resolve-profile", "--no-browser", "--data", dir},
        {"--resolve-profile", "--data", dir},
        {"--no-browser", "--data", dir, "extra"},
    };
    for (const auto& arguments : cases) {
        const auto result = run(arguments);
        std::string shown;
        for (const auto& argument : arguments) {
            shown += argument + " ";
        }
        EXPECT_EQ(result.exitStatus, 2) << shown;
        EXPECT_NE(result.standardError.find("usage: tallowmere-dashboard"), std::string::npos) << shown;
        EXPECT_EQ(result.standardOutput, "") << shown;
    }
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(CommandTest, PrepareBacksUpTheStateFilesOnly)
{
    fs::create_directories(data);
    { std::ofstream(data / "page.log") << "{\"fragment\":\"decoys\"}\n"; }
    { std::ofstream(data / "dashboard.log") << "server output\n"; }
    { std::ofstream(data / "settings.json") << "{\"theme\":\"dark\"}"; }
    { std::ofstream(data / "dashboard-endpoint.json") << "{\"url\":\"http://127.0.0.1:1/\"}"; }
    { std::ofstream(data / "native-update.request") << "{\"action\":\"check\",\"time\":1}"; }
    { std::ofstream(temporary.path() / "outside.json") << "secret"; }
    fs::create_symlink(temporary.path() / "outside.json", data / "link.json");

    const auto result = run({"--native-update", "prepare", "--data", data.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;

    const auto folders = backupFolders();
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_EQ(modeOf(data / "backups"), 0700u);
    EXPECT_EQ(modeOf(folders[0]), 0700u);
    std::vector<std::string> copied;
    for (const auto& entry : fs::directory_iterator(folders[0])) {
        copied.push_back(entry.path().filename().string());
        EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
        EXPECT_EQ(readFile(entry.path()), readFile(data / entry.path().filename()));
    }
    std::sort(copied.begin(), copied.end());
    EXPECT_EQ(copied, (std::vector<std::string> {"dashboard.log", "page.log", "settings.json"}));

    const auto log = readJsonLines(data / "update.log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("event"), "prepare");
    EXPECT_EQ(log[0].at("backup"), "backups/" + folders[0].filename().string());
    EXPECT_EQ(log[0].at("server"), "not running");
}

TEST_F(CommandTest, PrepareTwiceMakesTwoBackups)
{
    fs::create_directories(data);
    { std::ofstream(data / "page.log") << "one\n"; }
    EXPECT_EQ(run({"--native-update", "prepare", "--data", data.string()}).exitStatus, 0);
    EXPECT_EQ(run({"--native-update", "prepare", "--data", data.string()}).exitStatus, 0);
    EXPECT_EQ(backupFolders().size(), 2u);
}

TEST_F(CommandTest, PrepareAsksTheRunningServerToEnd)
{
    start();
    openSession(); // the token in the file has moved on once; the request must use the current one
    const auto result = run({"--native-update", "prepare", "--data", data.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    const auto status = server->waitForExit();
    ASSERT_TRUE(status) << "the server is still running";
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
    EXPECT_FALSE(fs::exists(endpointFile(data)));
    const auto log = readJsonLines(data / "update.log");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].at("server"), "asked to stop");
}

TEST_F(CommandTest, PrepareFailsReadablyWhenTheServerRefuses)
{
    // A server that answers the stop request with an error: status 500 to everything it is asked.
    start();
    auto endpoint = server->endpoint();
    endpoint["url"] = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    endpoint["bootstrap"] = std::string(64, '0'); // not the server's token: refused every time
    {
        std::ofstream file(endpointFile(data), std::ios::trunc);
        file << endpoint.dump();
    }
    fs::permissions(endpointFile(data), fs::perms::owner_read | fs::perms::owner_write);
    const auto result = run({"--native-update", "prepare", "--data", data.string()});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_NE(result.standardError.find("refused"), std::string::npos) << result.standardError;
    EXPECT_FALSE(server->hasExited());
}

TEST_F(CommandTest, PrepareAndFinishWithoutADataFolderCreateNothing)
{
    for (const char* verb : {"prepare", "finish"}) {
        const auto result = run({"--native-update", verb, "--data", data.string()});
        EXPECT_EQ(result.exitStatus, 0) << verb << ": " << result.standardError;
    }
    EXPECT_FALSE(fs::exists(data));
}

TEST_F(CommandTest, ADataPathThatIsAFileIsAnError)
{
    { std::ofstream(data) << "not a folder"; }
    for (const auto& arguments : std::vector<std::vector<std::string>> {
             {"--native-update", "prepare", "--data", data.string()},
             {"--native-update", "finish", "--data", data.string()},
             {"--migrate-mac-services", "--data", data.string()},
             {"--prepare-uninstall", "--data", data.string()}}) {
        const auto result = run(arguments);
        EXPECT_EQ(result.exitStatus, 1) << arguments[0];
        EXPECT_NE(result.standardError.find("is not a folder"), std::string::npos) << result.standardError;
    }
}

TEST_F(CommandTest, FinishRecordsTheFinishedUpdate)
{
    fs::create_directories(data);
    { std::ofstream(data / "update.log") << "{\"event\":\"prepare\"}\n"; }
    const auto result = run({"--native-update", "finish", "--data", data.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    const auto log = readJsonLines(data / "update.log");
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].at("event"), "finish");
    EXPECT_TRUE(log[1].at("time").is_string());
}

TEST_F(CommandTest, MigrateHasNothingToDoOnLinux)
{
    fs::create_directories(data);
    const auto result = run({"--migrate-mac-services", "--data", data.string()});
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    EXPECT_EQ(result.standardError, "");
}

// A fake systemctl on PATH and, when asked for, a socket where a user manager would listen.
class PrepareUninstallTest : public CommandTest {
protected:
    fs::path bin = temporary.path() / "bin";
    fs::path runtime = temporary.path() / "runtime";
    fs::path calls = temporary.path() / "systemctl.calls";

    Environment environment(bool userManager, const std::string& systemctlBody)
    {
        fs::create_directories(bin);
        fs::create_directories(runtime / "systemd");
        if (!systemctlBody.empty()) {
            const fs::path script = bin / "systemctl";
            std::ofstream file(script);
            file << "#!/bin/sh\necho \"$*\" >> '" << calls.string() << "'\n" << systemctlBody << "\n";
            file.close();
            fs::permissions(script, fs::perms::owner_all);
        }
        if (userManager) {
            listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            const std::string path = (runtime / "systemd" / "private").string();
            std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
            EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        }
        return {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"XDG_RUNTIME_DIR", runtime.string()}};
    }

    void TearDown() override
    {
        if (listener >= 0) {
            ::close(listener);
        }
    }

    int listener = -1;
};

struct UninstallCase {
    const char* name;
    bool userManager;
    std::string systemctl; // shell text; empty: no systemctl at all
    int expectedStatus;
    std::string expectedCalls;
    std::string expectedError;
};

class PrepareUninstallCases : public PrepareUninstallTest, public ::testing::WithParamInterface<UninstallCase> {};

TEST_P(PrepareUninstallCases, DisablesOurUserServiceWhereThereIsOne)
{
    fs::create_directories(data);
    const auto env = environment(GetParam().userManager, GetParam().systemctl);
    const auto result = run({"--prepare-uninstall", "--data", data.string()}, env);
    EXPECT_EQ(result.exitStatus, GetParam().expectedStatus) << result.standardError;
    EXPECT_EQ(fs::exists(calls) ? readFile(calls) : "", GetParam().expectedCalls);
    EXPECT_NE(result.standardError.find(GetParam().expectedError), std::string::npos) << result.standardError;
}

INSTANTIATE_TEST_SUITE_P(
    Systems, PrepareUninstallCases,
    ::testing::Values(
        UninstallCase {"noSystemctl", true, "", 0, "", ""},
        UninstallCase {"noUserManager", false, "exit 0", 0, "", ""},
        UninstallCase {"disabled", true, "exit 0", 0, "--user disable --now app.tallowmere.service\n", ""},
        UninstallCase {"neverInstalled", true,
                       "case \"$2\" in disable) echo 'Unit file app.tallowmere.service does not exist.' >&2; exit 1;; "
                       "*) exit 1;; esac",
                       0,
                       "--user disable --now app.tallowmere.service\n"
                       "--user list-unit-files --no-legend app.tallowmere.service\n",
                       ""},
        UninstallCase {"disableFails", true,
                       "case \"$2\" in disable) echo 'Access denied' >&2; exit 1;; "
                       "*) echo 'app.tallowmere.service enabled enabled'; exit 0;; esac",
                       1,
                       "--user disable --now app.tallowmere.service\n"
                       "--user list-unit-files --no-legend app.tallowmere.service\n",
                       "Access denied"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(PrepareUninstallTest, StopsTheRunningServer)
{
    start();
    const auto result = run({"--prepare-uninstall", "--data", data.string()}, environment(false, ""));
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    ASSERT_TRUE(server->waitForExit());
    EXPECT_FALSE(fs::exists(endpointFile(data)));
}

} // namespace
} // namespace tallowmere::dashboard::test
