// The systemd side and the command mode against a real systemd user manager. Run through
// with-user-manager.sh; anywhere that cannot host one, every test skips with the reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "ServiceTestSupport.h"
#include "platform/linux/services/SystemdServiceManager.h"
#include "platform/linux/services/SystemdUnitText.h"
#include "services/ManagedBackgroundServices.h"

namespace tallowmere {
namespace {

using Lines = std::vector<std::string>;
using testing::environmentOr;
using testing::readWholeFile;
using testing::TemporaryFolder;
using testing::TestBundle;

constexpr const char* kUnit = "app.tallowmere.service";

std::string systemctl(const std::vector<std::string>& arguments) {
    ChildLaunch launch{"/usr/bin/systemctl", {"--user"}, std::string(), {}};
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    auto result = makeLinuxChildProcesses()->run(launch);
    if (!result) return "(systemctl did not run)";
    std::string output = result->standardOutput;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Reads a FIFO to its end: blocks until its writer has written and closed it.
Lines readFifoLines(const std::string& path) {
    std::ifstream fifo(path);
    Lines lines;
    for (std::string line; std::getline(fifo, line);) lines.push_back(line);
    return lines;
}

class UserManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("TALLOWMERE_USER_MANAGER") == nullptr) {
            GTEST_SKIP() << environmentOr("TALLOWMERE_USER_MANAGER_SKIP", "not run under with-user-manager.sh");
        }
        dataHome = environmentOr("XDG_DATA_HOME", "");
        savedDataHome = dataHome;
        unitFile = environmentOr("XDG_CONFIG_HOME", "") + "/systemd/user/" + kUnit;
        std::filesystem::remove_all(dataHome + "/Tallowmere");
        std::filesystem::remove_all(dataHome + "/Hearthwren");
    }

    void TearDown() override {
        if (std::getenv("TALLOWMERE_USER_MANAGER") == nullptr) return;
        ::setenv("XDG_DATA_HOME", savedDataHome.c_str(), 1);
        systemctl({"disable", "--now", kUnit});
        systemctl({"unmask", kUnit});
        std::filesystem::remove(unitFile);
        systemctl({"daemon-reload"});
        systemctl({"reset-failed", kUnit});
    }

    std::string dataFolder(const std::string& name = "Tallowmere") {
        const std::string path = dataHome + "/" + name;
        std::filesystem::create_directories(path);
        return path;
    }

    std::string dataHome;
    std::string savedDataHome;
    std::string unitFile;
};

// The systemd side of the port, driven directly, for a bundle whose path holds characters that
// mean something in a unit file.
class SystemdAgentTest : public UserManagerTest {
protected:
    void SetUp() override {
        UserManagerTest::SetUp();
        if (IsSkipped()) return;
        bundle = std::make_unique<TestBundle>(folder / "Apps odd 100% $HOME", false);
        PlatformPorts ports;
        ports.process = makeLinuxProcessEnvironment(0, nullptr);
        ports.files = makeLinuxFileSystem();
        ports.bundle = makeLinuxMainBundleFor(bundle->executable);
        ports.children = makeLinuxChildProcesses();
        manager = makeSystemdServiceManager(ports);
        agent = manager->agentService(kAgentDefinitionName);
    }

    TemporaryFolder folder;
    std::unique_ptr<TestBundle> bundle;
    std::shared_ptr<ServiceManager> manager;
    std::shared_ptr<ManagedBackgroundService> agent;
};

TEST_F(SystemdAgentTest, EnablesStartsReadsAndDisablesTheAgent) {
    // Arguments may hold what a program path may not.
    dataHome = folder / R"(data "odd" \ 5% $HOME)";
    ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    const std::string data = dataFolder();
    ASSERT_EQ(::mkfifo((data + "/agent-arguments").c_str(), 0600), 0);
    EXPECT_EQ(agent->status(), ServiceStatus::notRegistered);

    ASSERT_TRUE(changeManagedService(*agent, "enable", std::nullopt, "42"));
    EXPECT_EQ(agent->status(), ServiceStatus::enabled);
    EXPECT_EQ(systemctl({"is-enabled", kUnit}), "enabled");
    EXPECT_TRUE(isGeneratedUnit(readWholeFile(unitFile)));

    auto started = manager->startAgent(kAgentLabel);
    ASSERT_TRUE(started) << started.error().line();
    ASSERT_TRUE(started->succeeded());
    EXPECT_EQ(readFifoLines(data + "/agent-arguments"), (Lines{"--no-browser", "--data", data, "bundle=" + bundle->path}))
        << "the paths reach the agent unchanged";
    EXPECT_EQ(systemctl({"is-active", kUnit}), "active");

    ASSERT_TRUE(changeManagedService(*agent, "disable", "42", "42"));
    EXPECT_EQ(agent->status(), ServiceStatus::notRegistered);
    EXPECT_NE(systemctl({"is-active", kUnit}), "active") << "unregistering stops the agent";
    EXPECT_FALSE(std::filesystem::exists(unitFile));
}

TEST_F(SystemdAgentTest, UsesTheEarlierEditionsDataFolderWhenOnlyItExists) {
    const std::string legacy = dataFolder("Hearthwren");
    ASSERT_EQ(::mkfifo((legacy + "/agent-arguments").c_str(), 0600), 0);
    ASSERT_TRUE(agent->registerService());
    auto started = manager->startAgent(kAgentLabel);
    ASSERT_TRUE(started && started->succeeded());
    const Lines arguments = readFifoLines(legacy + "/agent-arguments");
    ASSERT_GE(arguments.size(), 3u);
    EXPECT_EQ(arguments[2], legacy);
}

TEST_F(SystemdAgentTest, TheCompletionArrivesOnAWorkerThreadAfterTheAgentIsGone) {
    dataFolder();
    ASSERT_TRUE(agent->registerService());
    auto started = manager->startAgent(kAgentLabel);
    ASSERT_TRUE(started && started->succeeded());

    std::mutex mutex;
    std::condition_variable answered;
    std::optional<std::optional<ProgramError>> outcome;
    std::thread::id thread;
    ServiceStatus statusWhenAnswered = ServiceStatus::enabled;
    agent->unregisterService([&](std::optional<ProgramError> error) {
        const ServiceStatus now = agent->status();
        std::lock_guard lock(mutex);
        statusWhenAnswered = now;
        thread = std::this_thread::get_id();
        outcome = std::move(error);
        answered.notify_all();
    });
    std::unique_lock lock(mutex);
    answered.wait(lock, [&] { return outcome.has_value(); });
    EXPECT_FALSE(outcome->has_value()) << (*outcome)->line();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(statusWhenAnswered, ServiceStatus::notRegistered) << "answered only once the registration is gone";
    EXPECT_NE(systemctl({"is-active", kUnit}), "active");
}

TEST_F(SystemdAgentTest, AnAgentSlowToStopOutlastsTheDeadlineWithCode4) {
    const std::string data = dataFolder();
    ASSERT_EQ(::mkfifo((data + "/agent-arguments").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((data + "/release").c_str(), 0600), 0);
    ASSERT_TRUE(agent->registerService());
    auto started = manager->startAgent(kAgentLabel);
    ASSERT_TRUE(started && started->succeeded());
    readFifoLines(data + "/agent-arguments");  // the agent is up and holds on to stop requests

    const Status result = unregisterManagedService(*agent, 0.5);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, 4);

    std::ofstream(data + "/release") << "go\n";  // opens once the agent waits in its stop handler
    systemctl({"stop", kUnit});                    // joins the stop still under way
    EXPECT_EQ(agent->status(), ServiceStatus::notRegistered);
    EXPECT_TRUE(unregisterManagedService(*agent, 15));
}

// A mask is the user's "off": neither a disable nor a later enable lifts it.
TEST_F(SystemdAgentTest, AMaskIsTheUsersOffUntilTheyLiftIt) {
    ASSERT_EQ(systemctl({"mask", kUnit}), "");
    EXPECT_EQ(agent->status(), ServiceStatus::requiresApproval);
    EXPECT_TRUE(changeManagedService(*agent, "enable", std::nullopt, "42")) << "refused, but waiting for the user";
    EXPECT_EQ(agent->status(), ServiceStatus::requiresApproval);
    EXPECT_TRUE(changeManagedService(*agent, "disable", std::nullopt, "42"));
    EXPECT_EQ(systemctl({"is-enabled", kUnit}), "masked");
    EXPECT_EQ(agent->status(), ServiceStatus::requiresApproval);
    EXPECT_TRUE(changeManagedService(*agent, "enable", std::nullopt, "42"));
    EXPECT_EQ(agent->status(), ServiceStatus::requiresApproval);
    EXPECT_NE(systemctl({"is-active", kUnit}), "active");

    ASSERT_EQ(systemctl({"unmask", kUnit}), "");
    EXPECT_EQ(agent->status(), ServiceStatus::notRegistered);
    EXPECT_TRUE(changeManagedService(*agent, "enable", std::nullopt, "42"));
    EXPECT_EQ(agent->status(), ServiceStatus::enabled);
}

// After an update the agent is registered again for the new version; monitoring that ran goes
// on running, and an agent that was stopped stays stopped.
TEST_F(SystemdAgentTest, ReRegisteringForANewVersionKeepsARunningAgentRunning) {
    ASSERT_TRUE(changeManagedService(*agent, "enable", std::nullopt, "41"));
    auto started = manager->startAgent(kAgentLabel);
    ASSERT_TRUE(started && started->succeeded());
    ASSERT_EQ(systemctl({"is-active", kUnit}), "active");
    const std::string firstProcess = systemctl({"show", "--property=MainPID", "--value", kUnit});

    ASSERT_TRUE(changeManagedService(*agent, "enable", "41", "42"));
    EXPECT_EQ(agent->status(), ServiceStatus::enabled);
    EXPECT_EQ(systemctl({"is-active", kUnit}), "active");
    EXPECT_NE(systemctl({"show", "--property=MainPID", "--value", kUnit}), firstProcess)
        << "registered again, so started again from the new definition";

    ASSERT_EQ(systemctl({"stop", kUnit}), "");
    auto stopped = manager->agentService(kAgentDefinitionName);
    ASSERT_TRUE(changeManagedService(*stopped, "enable", "42", "43"));
    EXPECT_EQ(stopped->status(), ServiceStatus::enabled);
    EXPECT_NE(systemctl({"is-active", kUnit}), "active");
}

TEST_F(SystemdAgentTest, ABundleSystemdCannotRunFromFailsClearly) {
    TestBundle quoted(folder / R"(Apps "quoted")", false);
    PlatformPorts ports;
    ports.process = makeLinuxProcessEnvironment(0, nullptr);
    ports.files = makeLinuxFileSystem();
    ports.bundle = makeLinuxMainBundleFor(quoted.executable);
    ports.children = makeLinuxChildProcesses();
    auto service = makeSystemdServiceManager(ports)->agentService(kAgentDefinitionName);
    const Status registered = service->registerService();
    ASSERT_FALSE(registered);
    EXPECT_NE(registered.error().description.find("quote or a backslash"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(unitFile));
    EXPECT_EQ(service->status(), ServiceStatus::notRegistered);
}

TEST_F(SystemdAgentTest, AStartThatCannotRunTheAgentEndsNonZero) {
    ASSERT_TRUE(agent->registerService());
    std::filesystem::remove(bundle->dashboard);
    auto started = manager->startAgent(kAgentLabel);
    ASSERT_TRUE(started);
    EXPECT_FALSE(started->succeeded());
}

TEST_F(SystemdAgentTest, WithoutItsTemplateTheAgentIsNotFound) {
    std::filesystem::remove(bundle->path + "/Contents/Resources/app.tallowmere.service");
    EXPECT_EQ(agent->status(), ServiceStatus::notFound);
    const Status registered = agent->registerService();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().code, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(unitFile));
}

TEST_F(SystemdAgentTest, TheDaemonWithoutASystemManagerIsNotFound) {
    // Here /run/systemd/system exists but no system manager runs behind it.
    auto daemon = manager->daemonService(kDaemonDefinitionName);
    EXPECT_EQ(daemon->status(), ServiceStatus::notFound);
    EXPECT_FALSE(daemon->registerService());
    EXPECT_FALSE(std::filesystem::exists("/etc/systemd/system/app.tallowmere.binding.service"));
}

// The command mode, run as the dashboard runs it: a child process of a copy of the shell.
class ServiceCommandUserManagerTest : public UserManagerTest {
protected:
    void SetUp() override {
        UserManagerTest::SetUp();
        if (IsSkipped()) return;
        bundle = std::make_unique<TestBundle>(folder.path(), true);
        dataFolder();
    }
    ChildRunResult run(const std::vector<std::string>& arguments) {
        return testing::runServiceCommand(bundle->executable, arguments);
    }
    std::optional<std::string> record() const {
        auto defaults = makeLinuxUserDefaults(makeLinuxFileSystem());
        return defaults->string("app.tallowmere.desktop", "managed-service-version-agent");
    }
    void expectStatus(const ChildRunResult& result, const std::string& json) {
        EXPECT_EQ(result.exit, (ChildExit{true, 0})) << result.standardError;
        EXPECT_EQ(result.standardOutput, json);
        EXPECT_EQ(result.standardError, "");
    }
    std::string storeFile() const {
        return environmentOr("XDG_CONFIG_HOME", "") + "/tallowmere/defaults/app.tallowmere.desktop.json";
    }

    TemporaryFolder folder;
    std::unique_ptr<TestBundle> bundle;
};

TEST_F(ServiceCommandUserManagerTest, EnablesReadsStartsAndDisablesTheAgent) {
    std::filesystem::remove(storeFile());
    expectStatus(run({"agent", "status"}), R"({"status":"not-registered"})");
    EXPECT_FALSE(record());

    expectStatus(run({"agent", "enable"}), R"({"status":"enabled"})");
    EXPECT_EQ(record(), TALLOWMERE_BUILD_NUMBER);
    EXPECT_NE(systemctl({"is-active", kUnit}), "active") << "enabling does not start it";

    const std::string storeAfterEnable = readWholeFile(storeFile());
    expectStatus(run({"agent", "status"}), R"({"status":"enabled"})");
    expectStatus(run({"agent", "settings"}), R"({"status":"enabled"})");
    EXPECT_EQ(readWholeFile(storeFile()), storeAfterEnable) << "status and settings leave the record alone";

    expectStatus(run({"agent", "start"}), R"({"status":"enabled"})");
    EXPECT_EQ(systemctl({"is-active", kUnit}), "active");

    expectStatus(run({"agent", "disable"}), R"({"status":"not-registered"})");
    EXPECT_FALSE(record());
    EXPECT_NE(systemctl({"is-active", kUnit}), "active");
}

TEST_F(ServiceCommandUserManagerTest, TheRecordIsWrittenBeforeAFailingStart) {
    std::filesystem::remove(storeFile());
    std::filesystem::remove(bundle->dashboard);
    const auto result = run({"agent", "start"});
    EXPECT_EQ(result.exit, (ChildExit{true, 1}));
    EXPECT_EQ(result.standardOutput, "");
    const std::string line =
        "Tallowmere (6): systemd could not start the monitoring agent. Check Background Apps permission.\n";
    ASSERT_GE(result.standardError.size(), line.size());
    EXPECT_EQ(result.standardError.substr(result.standardError.size() - line.size()), line)
        << "the last line is ours; systemctl's own message may come before it";
    EXPECT_EQ(record(), TALLOWMERE_BUILD_NUMBER);
    EXPECT_EQ(systemctl({"is-enabled", kUnit}), "enabled");
}

TEST_F(ServiceCommandUserManagerTest, ACorruptStoreIsNeverOverwritten) {
    std::filesystem::create_directories(std::filesystem::path(storeFile()).parent_path());
    const std::string corrupt = "{\"managed-service-version-agent\": \"41\", \"TallowmereMainWindow\": ";
    std::ofstream(storeFile()) << corrupt;
    expectStatus(run({"agent", "enable"}), R"({"status":"enabled"})");
    expectStatus(run({"agent", "disable"}), R"({"status":"not-registered"})");
    EXPECT_EQ(readWholeFile(storeFile()), corrupt);
}

}  // namespace
}  // namespace tallowmere
