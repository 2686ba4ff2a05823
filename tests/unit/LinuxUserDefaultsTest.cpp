#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/linux/LinuxPorts.h"
#include "unit/TemporaryFolder.h"

namespace tallowmere {
namespace {

using testing::TemporaryFolder;

class LinuxUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    std::string domainFile() const { return folder / "tallowmere/defaults/app.tallowmere.desktop.json"; }
    std::string contents(const std::string& path) const {
        std::ifstream stream(path);
        std::ostringstream buffer;
        buffer << stream.rdbuf();
        return buffer.str();
    }

    TemporaryFolder folder;
    std::shared_ptr<UserDefaults> defaults = makeLinuxUserDefaults(makeLinuxFileSystem());
};

TEST_F(LinuxUserDefaultsTest, KeepsValuesPerDomainInAPrivateFile) {
    EXPECT_EQ(defaults->string("app.tallowmere.desktop", "managed-service-version-agent"), std::nullopt);
    ASSERT_TRUE(defaults->setString("app.tallowmere.desktop", "managed-service-version-agent", "42").ok());
    ASSERT_TRUE(defaults->setString("other.domain", "managed-service-version-agent", "7").ok());

    const auto reopened = makeLinuxUserDefaults(makeLinuxFileSystem());
    EXPECT_EQ(reopened->string("app.tallowmere.desktop", "managed-service-version-agent"), "42");
    EXPECT_EQ(reopened->string("other.domain", "managed-service-version-agent"), "7");
    struct stat status {};
    ASSERT_EQ(::stat(domainFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);

    ASSERT_TRUE(reopened->remove("app.tallowmere.desktop", "managed-service-version-agent").ok());
    EXPECT_EQ(defaults->string("app.tallowmere.desktop", "managed-service-version-agent"), std::nullopt);
    ASSERT_TRUE(reopened->removeDomain("other.domain").ok());
    EXPECT_EQ(defaults->string("other.domain", "managed-service-version-agent"), std::nullopt);
}

TEST_F(LinuxUserDefaultsTest, ACorruptDomainReadsAsEmptyAndIsNeverOverwritten) {
    folder.write("tallowmere/defaults/app.tallowmere.desktop.json", "{\"managed-service-version-agent\": \"4");
    const std::string before = contents(domainFile());

    EXPECT_EQ(defaults->string("app.tallowmere.desktop", "managed-service-version-agent"), std::nullopt);
    const Status written = defaults->setString("app.tallowmere.desktop", "managed-service-version-agent", "42");
    EXPECT_FALSE(written.ok());
    EXPECT_FALSE(defaults->remove("app.tallowmere.desktop", "x").ok());
    EXPECT_EQ(contents(domainFile()), before);
}

TEST_F(LinuxUserDefaultsTest, NonStringValuesReadAsAbsent) {
    folder.write("tallowmere/defaults/app.tallowmere.desktop.json", "{\"n\": 42, \"s\": \"text\"}");
    EXPECT_EQ(defaults->string("app.tallowmere.desktop", "n"), std::nullopt);
    EXPECT_EQ(defaults->string("app.tallowmere.desktop", "s"), "text");
    ASSERT_TRUE(defaults->setString("app.tallowmere.desktop", "t", "new").ok());
    EXPECT_NE(contents(domainFile()).find("\"n\":42"), std::string::npos) << "other values survive a write";
}

// The agent and the daemon commands may run at the same time, as separate processes: each
// writes its own record into the same domain file, and neither may drop the other's.
TEST_F(LinuxUserDefaultsTest, ProcessesWritingAtOnceKeepEachOthersValues) {
    constexpr int kWriters = 12;
    constexpr int kKeysEach = 25;
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    std::vector<pid_t> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(gate[1]);
            char ignored = 0;
            (void)::read(gate[0], &ignored, 1);  // all start together when the gate closes
            const auto own = makeLinuxUserDefaults(makeLinuxFileSystem());
            bool allWritten = true;
            for (int key = 0; key < kKeysEach; ++key) {
                const std::string name = "w" + std::to_string(writer) + "-" + std::to_string(key);
                allWritten = own->setString("app.tallowmere.desktop", name, "v").ok() && allWritten;
            }
            ::_exit(allWritten ? 0 : 1);
        }
        writers.push_back(pid);
    }
    ::close(gate[0]);
    ::close(gate[1]);
    for (const pid_t pid : writers) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    int missing = 0;
    for (int writer = 0; writer < kWriters; ++writer) {
        for (int key = 0; key < kKeysEach; ++key) {
            const std::string name = "w" + std::to_string(writer) + "-" + std::to_string(key);
            if (!defaults->string("app.tallowmere.desktop", name)) ++missing;
        }
    }
    EXPECT_EQ(missing, 0) << "values written by one process were lost to another's write";
}

}  // namespace
}  // namespace tallowmere
