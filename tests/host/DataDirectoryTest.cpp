#include <gtest/gtest.h>

#include <filesystem>

#include "host/DataDirectory.h"
#include "platform/linux/LinuxPorts.h"
#include "support/FakeChildProcesses.h"
#include "unit/TemporaryFolder.h"

namespace tallowmere {
namespace {

using testing::TemporaryFolder;
namespace fs = std::filesystem;

class DefaultDataDirectoryTest : public ::testing::Test {
protected:
    DefaultDataDirectoryTest() { ::setenv("XDG_DATA_HOME", base.c_str(), 1); }

    TemporaryFolder folder;
    std::string base = folder / "share";
    std::shared_ptr<FileSystem> files = makeLinuxFileSystem();
};

TEST_F(DefaultDataDirectoryTest, ChoosesCurrentThenLegacyThenCurrent) {
    struct Case {
        bool current, legacy;
        const char* chosen;
    };
    for (const auto& c : std::vector<Case>{{true, true, "Tallowmere"},
                                           {false, true, "Hearthwren"},
                                           {true, false, "Tallowmere"},
                                           {false, false, "Tallowmere"}}) {
        SCOPED_TRACE(std::string("current ") + (c.current ? "yes" : "no") + ", legacy " + (c.legacy ? "yes" : "no"));
        fs::remove_all(base);
        fs::create_directories(base);
        if (c.current) fs::create_directory(base + "/Tallowmere");
        if (c.legacy) fs::create_directory(base + "/Hearthwren");
        EXPECT_EQ(defaultDataDirectory(*files), base + "/" + c.chosen);
    }
}

TEST_F(DefaultDataDirectoryTest, NothingIsCreatedOrMoved) {
    fs::create_directories(base + "/Hearthwren");
    EXPECT_EQ(defaultDataDirectory(*files), base + "/Hearthwren");
    EXPECT_FALSE(fs::exists(base + "/Tallowmere"));
    fs::remove_all(base);
    EXPECT_EQ(defaultDataDirectory(*files), base + "/Tallowmere");
    EXPECT_FALSE(fs::exists(base));
}

TEST_F(DefaultDataDirectoryTest, AFileCountsAsPresent) {
    folder.write("share/Tallowmere", "not a folder");
    fs::create_directories(base + "/Hearthwren");
    EXPECT_EQ(defaultDataDirectory(*files), base + "/Tallowmere");
}

ChildRunResult exitedWith(int code, std::string output) {
    return ChildRunResult{ChildExit{true, code}, std::move(output), ""};
}

TEST(ProfileDataDirectoryTest, JudgesTheOutput) {
    struct Case {
        const char* name;
        Result<ChildRunResult> run;
        std::optional<std::string> chosen;
    };
    const std::vector<Case> cases = {
        {"absolute path", exitedWith(0, "/srv/profile"), "/srv/profile"},
        {"trailing line break", exitedWith(0, "/srv/profile\n"), "/srv/profile"},
        {"white space both ends", exitedWith(0, " \t\r\n/srv/my profile \n\n"), "/srv/my profile"},
        {"Unicode white space", exitedWith(0, "\xC2\xA0/srv/p\xE2\x80\xA8"), "/srv/p"},
        {"UTF-8 path", exitedWith(0, "/srv/caf\xC3\xA9\n"), "/srv/caf\xC3\xA9"},
        {"relative path", exitedWith(0, "srv/profile\n"), std::nullopt},
        {"empty output", exitedWith(0, ""), std::nullopt},
        {"only white space", exitedWith(0, " \n"), std::nullopt},
        {"invalid UTF-8", exitedWith(0, "/srv/\xFF\n"), std::nullopt},
        {"non-zero exit", exitedWith(1, "/srv/profile\n"), std::nullopt},
        {"killed", ChildRunResult{ChildExit{false, 9}, "/srv/profile", ""}, std::nullopt},
        {"could not start", programError(2, "no such file"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(profileDataDirectory(c.run), c.chosen);
    }
}

TEST(ProfileDataDirectoryTest, RunsTheBundlesDashboardOnce) {
    FakeChildProcesses children;
    children.runResults.push_back(exitedWith(0, "/var/profile\n"));
    EXPECT_EQ(resolveProfileDataDirectory(children, "/Applications/Tallowmere.app"), "/var/profile");
    ASSERT_EQ(children.runs.size(), 1u);
    EXPECT_EQ(children.runs[0].executable, "/Applications/Tallowmere.app/Contents/MacOS/tallowmere-dashboard");
    EXPECT_EQ(children.runs[0].arguments, std::vector<std::string>{"--resolve-profile"});
}

TEST(DataArgumentTest, FirstOccurrenceMadeAbsolute) {
    using Arguments = std::vector<std::string>;
    const std::string cwd = "/home/someone/work";
    EXPECT_EQ(dataDirectoryArgument(Arguments{"/bin/t", "--data", "/srv/data"}, cwd), "/srv/data");
    EXPECT_EQ(dataDirectoryArgument(Arguments{"/bin/t", "--data", "rel/data"}, cwd), "/home/someone/work/rel/data");
    EXPECT_EQ(dataDirectoryArgument(Arguments{"/bin/t", "--data", "/a", "--data", "/b"}, cwd), "/a");
    EXPECT_EQ(dataDirectoryArgument(Arguments{"/bin/t", "--data"}, cwd), std::nullopt);
    EXPECT_EQ(dataDirectoryArgument(Arguments{"/bin/t", "--data=/srv/data"}, cwd), std::nullopt);
    EXPECT_EQ(dataDirectoryArgument(Arguments{"/bin/t", "--DATA", "/srv"}, cwd), std::nullopt);
    EXPECT_EQ(dataDirectoryArgument(Arguments{"/bin/t"}, cwd), std::nullopt);
}

}  // namespace
}  // namespace tallowmere
