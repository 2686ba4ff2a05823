#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/linux/LinuxPorts.h"

namespace tallowmere {
namespace {

// The desktop's start-up variables are read as the process began even after something in the
// process (the toolkit, as it is loaded) took them out of the environment; every other
// variable is read as it is now.
TEST(LinuxProcessEnvironment, KeepsTheLaunchsStartUpVariablesOnlyAsTheProcessBegan) {
    struct Case {
        const char* name;
        bool keptAfterRemoval;
    };
    const Case cases[] = {
        {"DESKTOP_STARTUP_ID", true},
        {"XDG_ACTIVATION_TOKEN", true},
        {"TALLOWMERE_TEST_OTHER_VARIABLE", false},
    };
    for (const auto& c : cases) ::setenv(c.name, (std::string("launch-") + c.name).c_str(), 1);
    static char program[] = "tallowmere";
    static char* argv[] = {program, nullptr};
    const auto environment = makeLinuxProcessEnvironment(1, argv);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::unsetenv(c.name);
        const auto value = environment->variable(c.name);
        if (c.keptAfterRemoval) {
            EXPECT_EQ(value, std::string("launch-") + c.name);
        } else {
            EXPECT_FALSE(value.has_value());
        }
        // A value set later is the one that counts.
        ::setenv(c.name, "later", 1);
        EXPECT_EQ(environment->variable(c.name), "later");
        ::unsetenv(c.name);
    }
    // Not there at launch: nothing to keep.
    EXPECT_FALSE(makeLinuxProcessEnvironment(1, argv)->variable("DESKTOP_STARTUP_ID").has_value());
}

}  // namespace
}  // namespace tallowmere
