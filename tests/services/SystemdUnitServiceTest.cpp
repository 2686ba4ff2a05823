// The systemd side's reading of systemctl's answers, on scripted child processes.
#include "platform/linux/services/SystemdUnitService.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <sstream>

#include "platform/linux/services/SystemdUnitText.h"
#include "support/FakeChildProcesses.h"
#include "unit/TemporaryFolder.h"

namespace tallowmere {
namespace {

using Strings = std::vector<std::string>;
using testing::TemporaryFolder;

std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

ChildRunResult answer(int code, std::string output = {}, std::string error = {}) {
    return ChildRunResult{ChildExit{true, code}, std::move(output), std::move(error)};
}

class SystemdUnitServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/bin/systemctl", X_OK) != 0 && ::access("/bin/systemctl", X_OK) != 0) {
            GTEST_SKIP() << "systemctl is not installed, so the service side answers before running it";
        }
    }

    std::shared_ptr<SystemdUnitService> service(SystemdScope scope, bool withTemplate = true) {
        SystemdUnitSetup setup;
        setup.unitName = "app.tallowmere.service";
        if (withTemplate) setup.templatePath = folder.write("template.service", "[Service]\nExecStart=@EXE@ --data @DATA@\n");
        setup.unitFolder = folder / "units";
        if (scope == SystemdScope::system) {
            setup.approvalFolder = folder / "approval";
            setup.mayChangeUnits = [this] { return privileged; };
        }
        setup.replacements = [] {
            return Result<std::vector<std::pair<std::string, std::string>>>(
                std::vector<std::pair<std::string, std::string>>{{"EXE", "\"/b/x\""}, {"DATA", "\"/d\""}});
        };
        return std::make_shared<SystemdUnitService>(Systemctl(children, scope), std::move(setup));
    }

    Strings commandOf(std::size_t run) const {
        Strings command = children->runs.at(run).arguments;
        command.insert(command.begin(), children->runs.at(run).executable.substr(children->runs.at(run).executable.rfind('/') + 1));
        return command;
    }

    TemporaryFolder folder;
    std::shared_ptr<FakeChildProcesses> children = std::make_shared<FakeChildProcesses>();
    bool privileged = true;
};

TEST_F(SystemdUnitServiceTest, StatusFollowsTheUnitFileState) {
    struct Case {
        std::vector<ChildRunResult> answers;  // is-enabled, then the reachability probe if asked
        ServiceStatus expected;
    };
    const std::vector<Case> cases = {
        {{answer(0, "enabled\n")}, ServiceStatus::enabled},
        {{answer(0, "enabled-runtime\n")}, ServiceStatus::enabled},
        {{answer(1, "disabled\n")}, ServiceStatus::notRegistered},
        {{answer(1, "linked\n")}, ServiceStatus::notRegistered},
        {{answer(0, "static\n")}, ServiceStatus::notRegistered},
        {{answer(1, "masked\n")}, ServiceStatus::requiresApproval},
        {{answer(1, "masked-runtime\n")}, ServiceStatus::requiresApproval},
        {{answer(1, "", "Failed to get unit file state: No such file or directory\n"), answer(0, "Version=252\n")},
         ServiceStatus::notRegistered},
        {{answer(1, "", "Failed to connect to bus: No medium found\n"), answer(1)}, ServiceStatus::notFound},
    };
    for (const auto& c : cases) {
        children->runs.clear();
        for (const auto& a : c.answers) children->runResults.push_back(a);
        EXPECT_EQ(service(SystemdScope::user)->status(), c.expected) << c.answers.front().standardOutput;
        EXPECT_EQ(children->runs.size(), c.answers.size());
        EXPECT_EQ(commandOf(0), (Strings{"systemctl", "--user", "--no-ask-password", "is-enabled", "app.tallowmere.service"}));
    }
}

TEST_F(SystemdUnitServiceTest, AMissingTemplateIsNotFoundWithoutAskingSystemd) {
    auto agent = service(SystemdScope::user, false);
    EXPECT_EQ(agent->status(), ServiceStatus::notFound);
    const Status registered = agent->registerService();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().code, ENOENT);
    EXPECT_TRUE(children->runs.empty());
}

TEST_F(SystemdUnitServiceTest, RegisteringWritesTheUnitAndEnablesIt) {
    children->runResults = {answer(0, "Version=252\n"), answer(0)};
    auto agent = service(SystemdScope::user);
    ASSERT_TRUE(agent->registerService());
    EXPECT_EQ(readFile(agent->unitPath()),
              std::string(kGeneratedUnitMarker) + "\n[Service]\nExecStart=\"/b/x\" --data \"/d\"\n");
    ASSERT_EQ(children->runs.size(), 2u);
    EXPECT_EQ(commandOf(1), (Strings{"systemctl", "--user", "--no-ask-password", "enable", "app.tallowmere.service"}));
}

TEST_F(SystemdUnitServiceTest, ARefusedEnableRemovesTheNewUnitAndCarriesSystemdsMessage) {
    children->runResults = {answer(0, "Version=252\n"), answer(1, "", "Failed to enable unit: Access denied\n")};
    auto agent = service(SystemdScope::user);
    const Status registered = agent->registerService();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error(), (ProgramError{"systemd", 1, "Failed to enable unit: Access denied"}));
    EXPECT_FALSE(std::filesystem::exists(agent->unitPath()));
}

TEST_F(SystemdUnitServiceTest, NeverOverwritesAUnitItDidNotWrite) {
    folder.write("units/app.tallowmere.service", "[Service]\nExecStart=/home/me/my-own-agent\n");
    children->runResults = {answer(0, "Version=252\n")};
    auto agent = service(SystemdScope::user);
    const Status registered = agent->registerService();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().code, EEXIST);
    EXPECT_EQ(readFile(agent->unitPath()), "[Service]\nExecStart=/home/me/my-own-agent\n");
    EXPECT_EQ(children->runs.size(), 1u) << "systemd is not asked to enable it";
}

TEST_F(SystemdUnitServiceTest, WithoutTheRightTheDaemonWaitsForApproval) {
    privileged = false;
    auto daemon = service(SystemdScope::system);
    children->runResults = {answer(0, "Version=252\n")};
    const Status registered = daemon->registerService();
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().code, EACCES);
    EXPECT_FALSE(std::filesystem::exists(daemon->unitPath()));
    ASSERT_TRUE(daemon->approvalRequestPath());
    EXPECT_TRUE(isGeneratedUnit(readFile(*daemon->approvalRequestPath())));
    EXPECT_EQ(commandOf(0), (Strings{"systemctl", "--no-ask-password", "show", "--property=Version"}));

    children->runResults = {answer(1, "disabled\n")};
    EXPECT_EQ(daemon->status(), ServiceStatus::requiresApproval);
    children->runResults = {answer(1, ""), answer(0, "Version=252\n")};
    EXPECT_EQ(daemon->status(), ServiceStatus::requiresApproval);
    children->runResults = {answer(1, ""), answer(1)};
    EXPECT_EQ(daemon->status(), ServiceStatus::notFound) << "no system manager: nothing can approve it";
}

TEST_F(SystemdUnitServiceTest, UnregisteringWithdrawsAnApprovalRequestOnAWorkerThread) {
    privileged = false;
    folder.write("approval/app.tallowmere.service", std::string(kGeneratedUnitMarker) + "\n");
    auto daemon = service(SystemdScope::system);
    // The manager answers; is-enabled: not installed.
    children->runResults = {answer(0, "Version=252\n"), answer(1, "", "No such file or directory\n")};

    std::mutex mutex;
    std::condition_variable done;
    std::optional<std::optional<ProgramError>> outcome;
    std::thread::id thread;
    daemon->unregisterService([&](std::optional<ProgramError> error) {
        std::lock_guard lock(mutex);
        outcome = error;
        thread = std::this_thread::get_id();
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    done.wait(lock, [&] { return outcome.has_value(); });
    EXPECT_FALSE(outcome->has_value());
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_FALSE(std::filesystem::exists(*daemon->approvalRequestPath()));
}

}  // namespace
}  // namespace tallowmere
