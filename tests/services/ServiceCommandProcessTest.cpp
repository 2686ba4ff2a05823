// The command mode as a real child process of the built shell, with no service manager to
// reach: the grammar's error lines and exit statuses, and what a missing manager reads as.
#include <gtest/gtest.h>

#include "ServiceTestSupport.h"

namespace tallowmere {
namespace {

using testing::TemporaryFolder;

class ServiceCommandProcessTest : public ::testing::Test {
protected:
    ChildRunResult run(const std::vector<std::string>& arguments) {
        std::filesystem::create_directories(folder / "runtime");
        return testing::runServiceCommand(TALLOWMERE_EXECUTABLE, arguments,
                                          {{"HOME", folder / "home"},
                                           {"XDG_CONFIG_HOME", folder / "config"},
                                           {"XDG_DATA_HOME", folder / "data"},
                                           {"XDG_STATE_HOME", folder / "state"},
                                           {"XDG_RUNTIME_DIR", folder / "runtime"},
                                           {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder / "no-bus")}});
    }

    TemporaryFolder folder;
};

TEST_F(ServiceCommandProcessTest, BadInputGetsOneErrorLineAndStatus1) {
    struct Case {
        std::vector<std::string> arguments;
        std::string line;
    };
    const std::string count = "Tallowmere (2): Native background services require systemd\n";
    const std::vector<Case> cases = {
        {{}, count},
        {{"agent"}, count},
        {{"agent", "status", "now"}, count},
        {{"agent", "", ""}, count},
        {{"Agent", "status"}, "Tallowmere (1): Unknown background service\n"},
        {{"helper", "settings"}, "Tallowmere (1): Unknown background service\n"},
        {{"agent", "Status"}, "Tallowmere (3): Unknown service action\n"},
        {{"daemon", "restart"}, "Tallowmere (3): Unknown service action\n"},
    };
    for (const auto& c : cases) {
        const auto result = run(c.arguments);
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(result.exit, (ChildExit{true, 1})) << shown;
        EXPECT_EQ(result.standardOutput, "") << shown;
        EXPECT_EQ(result.standardError, c.line) << shown;
    }
}

TEST_F(ServiceCommandProcessTest, WithoutAUserManagerTheAgentIsNotFoundAndCannotBeEnabled) {
    const auto status = run({"agent", "status"});
    EXPECT_EQ(status.exit, (ChildExit{true, 0}));
    EXPECT_EQ(status.standardOutput, R"({"status":"not-found"})");
    EXPECT_EQ(status.standardError, "");

    const auto enable = run({"agent", "enable"});
    EXPECT_EQ(enable.exit, (ChildExit{true, 1}));
    EXPECT_EQ(enable.standardOutput, "");
    EXPECT_EQ(enable.standardError.rfind("posix (111): No systemd user service manager is running", 0), 0u)
        << enable.standardError;
    EXPECT_FALSE(std::filesystem::exists(folder / "config/tallowmere/defaults/app.tallowmere.desktop.json"))
        << "a failed enable records no version";
    EXPECT_FALSE(std::filesystem::exists(folder / "config/systemd/user/app.tallowmere.service"));

    // Nothing to unregister from: said as it is, not as a registration that will not go away.
    const auto disable = run({"agent", "disable"});
    EXPECT_EQ(disable.exit, (ChildExit{true, 1}));
    EXPECT_EQ(disable.standardOutput, "");
    EXPECT_EQ(disable.standardError.rfind(
                  "posix (111): No systemd user service manager is running, so there is no registration to remove", 0),
              0u)
        << disable.standardError;
}

}  // namespace
}  // namespace tallowmere
