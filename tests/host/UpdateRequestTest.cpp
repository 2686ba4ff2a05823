#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "platform/linux/LinuxPorts.h"
#include "support/FakeChildProcesses.h"
#include "support/FakeMainBundle.h"
#include "support/FakeMainLoop.h"
#include "support/FakeProcessEnvironment.h"
#include "support/FakeUpdater.h"
#include "support/FakeWindowSystem.h"
#include "support/FakeWorkerQueue.h"
#include "unit/TemporaryFolder.h"
#include "updates/NativeUpdates.h"

namespace tallowmere {
namespace {

using testing::TemporaryFolder;

struct Owner final : NativeUpdatesOwner {
    std::string updateDataDirectory() const override { return directory; }
    void showUpdateStatus(const std::string&) override {}
    std::shared_ptr<ChildProcess> updateDashboardProcess() const override { return nullptr; }
    void dashboardStoppedForUpdate(const std::shared_ptr<ChildProcess>&) override {}
    std::string directory;
};

// The request file on real files in a temporary data directory; the clock is virtual.
class UpdateRequestTest : public ::testing::Test {
public:  // the cases of the table place their files through the fixture
    UpdateRequestTest() {
        owner->directory = folder.path();
        process->uid = ::getuid();
        bundle->path = folder / "Tallowmere.app";
        updates = NativeUpdates::create(owner, NativeUpdatesPorts{updater, bundle, children, loop, workers, windows,
                                                                   makeLinuxFileSystem(), process, loop, nullptr});
    }

    std::string path() const { return folder / "native-update.request"; }
    std::string request(const std::string& action, double age) const {
        return "{\"action\":\"" + action + "\",\"time\":" + std::to_string(loop->now() - age) + "}";
    }
    void write(const std::string& contents, unsigned mode = 0600) const {
        folder.write("native-update.request", contents);
        ::chmod(path().c_str(), mode);
    }
    bool present() const { return std::filesystem::symlink_status(path()).type() != std::filesystem::file_type::not_found; }

    TemporaryFolder folder;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    std::shared_ptr<FakeMainBundle> bundle = std::make_shared<FakeMainBundle>();
    std::shared_ptr<FakeChildProcesses> children = std::make_shared<FakeChildProcesses>();
    std::shared_ptr<FakeMainLoop> loop = std::make_shared<FakeMainLoop>();
    std::shared_ptr<FakeWorkerQueue> workers = std::make_shared<FakeWorkerQueue>();
    std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
    std::shared_ptr<FakeProcessEnvironment> process = std::make_shared<FakeProcessEnvironment>();
    std::shared_ptr<NativeUpdates> updates;
};

TEST_F(UpdateRequestTest, Cases) {
    enum class Outcome { checked, deleted, kept };
    struct Case {
        const char* name;
        std::function<void(UpdateRequestTest&)> place;
        Outcome outcome;
    };
    auto file = [](std::function<std::string(const UpdateRequestTest&)> contents, unsigned mode = 0600) {
        return [contents, mode](UpdateRequestTest& t) { t.write(contents(t), mode); };
    };
    auto padded = [](std::string text, std::size_t size) {
        text.append(size - text.size(), ' ');
        return text;
    };
    const std::vector<Case> cases = {
        {"written 5 s ago", file([](auto& t) { return t.request("check", 5); }), Outcome::checked},
        {"written 0.5 s ago, with other keys",
         file([](auto& t) {
             return "{\"from\":\"dashboard\",\"time\":" + std::to_string(t.loop->now() - 0.5) + ",\"action\":\"check\"}";
         }),
         Outcome::checked},
        {"1 s in the future", file([](auto& t) { return t.request("check", -1); }), Outcome::deleted},
        {"exactly 30 s old",
         file([](auto& t) { return "{\"action\":\"check\",\"time\":" + std::to_string(t.loop->now() - 30.0) + "}"; }),
         Outcome::deleted},
        {"29.5 s old", file([](auto& t) { return t.request("check", 29.5); }), Outcome::checked},
        {"time in milliseconds",
         file([](auto& t) {
             return "{\"action\":\"check\",\"time\":" + std::to_string((t.loop->now() - 5) * 1000.0) + "}";
         }),
         Outcome::deleted},
        {"action in other letter case", file([](auto& t) { return t.request("Check", 5); }), Outcome::deleted},
        {"another action", file([](auto& t) { return t.request("install", 5); }), Outcome::deleted},
        {"no action", file([](auto& t) { return "{\"time\":" + std::to_string(t.loop->now()) + "}"; }),
         Outcome::deleted},
        {"time as a string",
         file([](auto& t) { return "{\"action\":\"check\",\"time\":\"" + std::to_string(t.loop->now()) + "\"}"; }),
         Outcome::deleted},
        {"mode 0644", file([](auto& t) { return t.request("check", 5); }, 0644), Outcome::kept},
        {"mode 0400", file([](auto& t) { return t.request("check", 5); }, 0400), Outcome::checked},
        {"exactly 1024 bytes", file([&](auto& t) { return padded(t.request("check", 5), 1024); }), Outcome::checked},
        {"1025 bytes", file([&](auto& t) { return padded(t.request("check", 5), 1025); }), Outcome::kept},
        {"empty", file([](auto&) { return std::string(); }), Outcome::kept},
        {"a JSON array", file([](auto& t) { return "[" + t.request("check", 5) + "]"; }), Outcome::kept},
        {"not JSON", file([](auto&) { return std::string("action=check"); }), Outcome::kept},
        // JSON text ends at its last byte, not at a NUL byte: what follows one is not ignored.
        {"a NUL byte after a valid request",
         file([](auto& t) { return t.request("check", 5) + std::string(1, '\0') + "{garbage"; }), Outcome::kept},
        {"a valid request after a NUL byte",
         file([](auto& t) { return std::string(1, '\0') + t.request("check", 5); }), Outcome::kept},
        {"symbolic link to a valid request",
         [](UpdateRequestTest& t) {
             t.folder.write("elsewhere.json", t.request("check", 5));
             std::filesystem::create_symlink(t.folder / "elsewhere.json", t.path());
         },
         Outcome::kept},
        {"a directory", [](UpdateRequestTest& t) { std::filesystem::create_directory(t.path()); }, Outcome::kept},
        {"another user's file",
         [](UpdateRequestTest& t) {
             t.write(t.request("check", 5));
             ASSERT_EQ(::lchown(t.path().c_str(), t.process->uid + 1, static_cast<gid_t>(-1)), 0) << "tests run as root";
         },
         Outcome::kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(path());
        const int checks = updater->checks;
        const int activations = windows->activations;
        c.place(*this);
        updates->pollRequest();
        const bool checked = updater->checks == checks + 1 && windows->activations == activations + 1;
        EXPECT_EQ(checked, c.outcome == Outcome::checked);
        EXPECT_EQ(updater->checks - checks, windows->activations - activations);
        EXPECT_EQ(present(), c.outcome == Outcome::kept);
        // A refused file that stays is refused again at the next tick, never acted on.
        updates->pollRequest();
        EXPECT_EQ(updater->checks, checks + (checked ? 1 : 0));
        EXPECT_EQ(present(), c.outcome == Outcome::kept);
    }
}

TEST_F(UpdateRequestTest, NoFileDoesNothing) {
    for (int tick = 0; tick < 3; ++tick) updates->pollRequest();
    EXPECT_EQ(updater->checks, 0);
    EXPECT_EQ(windows->activations, 0);
}

TEST_F(UpdateRequestTest, WaitsWhileInstallingOrRecovering) {
    updater->start();
    write(request("check", 1));
    updater->announceInstall();
    updates->pollRequest();
    EXPECT_TRUE(present());
    updater->abort();  // nothing prepared: the installation is simply over
    ASSERT_FALSE(updates->installing());

    updates->recover([](bool) {});  // its command stays queued: the recovery runs
    updates->pollRequest();
    EXPECT_TRUE(present());
    EXPECT_EQ(updater->checks, 0);
    workers->runAll();  // "finish" succeeds
    loop->drain();
    ASSERT_FALSE(updates->recovering());

    updates->pollRequest();
    EXPECT_FALSE(present());
    EXPECT_EQ(updater->checks, 1);
}

TEST_F(UpdateRequestTest, ARequestThatWaitedTooLongIsDeletedWithoutEffect) {
    updater->start();
    write(request("check", 0));
    updater->announceInstall();
    updates->pollRequest();
    loop->passTime(31.0);
    updater->abort();
    updates->pollRequest();
    EXPECT_FALSE(present());
    EXPECT_EQ(updater->checks, 0);
}

}  // namespace
}  // namespace tallowmere
