#include "platform/linux/posix/FreedesktopTrash.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "posix/ReadWhole.h"
#include "unit/TemporaryFolder.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using testing::readWhole;
using testing::TemporaryFolder;

// Points the home Trash into the test's folder for the test's length.
class HomeTrash {
public:
    explicit HomeTrash(const TemporaryFolder& folder) { ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1); }
    ~HomeTrash() { ::unsetenv("XDG_DATA_HOME"); }
    HomeTrash(const HomeTrash&) = delete;
    HomeTrash& operator=(const HomeTrash&) = delete;
};

TEST(FreedesktopTrash, KeepsBothItemsOfTheSameNameAndEscapesThePath) {
    TemporaryFolder folder;
    ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    fs::create_directories(folder / "a b/Tallowmere.app");
    fs::create_directories(folder / "c/Tallowmere.app");
    const auto first = posix::moveToTrash(folder / "a b/Tallowmere.app");
    const auto second = posix::moveToTrash(folder / "c/Tallowmere.app");
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(first) << first.error().description;
    ASSERT_TRUE(second) << second.error().description;
    EXPECT_EQ(*first, folder / "data/Trash/files/Tallowmere.app");
    EXPECT_EQ(*second, folder / "data/Trash/files/Tallowmere.2.app");
    const std::string info = readWhole(folder / "data/Trash/info/Tallowmere.app.trashinfo");
    EXPECT_NE(info.find("Path=" + folder.path() + "/a%20b/Tallowmere.app\n"), std::string::npos) << info;
    EXPECT_TRUE(fs::exists(folder / "data/Trash/info/Tallowmere.2.app.trashinfo"));
    EXPECT_FALSE(fs::exists(folder / "a b/Tallowmere.app"));
}

TEST(FreedesktopTrash, WritesTheRecordAFileManagerReads) {
    TemporaryFolder folder;
    HomeTrash home(folder);
    // Every reserved character, a space, a percent sign and UTF-8: all escaped, "/" kept.
    const std::string name = "a b%\xC3\xBC#?&=+,;@[]!$'()*:.txt";
    const std::string item = folder.write("docs/" + name, "x");
    const auto moved = posix::moveToTrash(item);
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_EQ(*moved, folder / "data/Trash/files/" + name);
    EXPECT_EQ(readWhole(*moved), "x");
    const std::string info = readWhole(folder / "data/Trash/info/" + name + ".trashinfo");
    const std::string escaped = "a%20b%25%C3%BC%23%3F%26%3D%2B%2C%3B%40%5B%5D%21%24%27%28%29%2A%3A.txt";
    const std::string head = "[Trash Info]\nPath=" + folder.path() + "/docs/" + escaped + "\nDeletionDate=";
    ASSERT_EQ(info.rfind(head, 0), 0U) << info;
    // The local time as YYYY-MM-DDThh:mm:ss, then the end of the record.
    const std::string date = info.substr(head.size());
    const std::string shape = "dddd-dd-ddTdd:dd:dd\n";
    ASSERT_EQ(date.size(), shape.size()) << info;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit(static_cast<unsigned char>(date[i])) != 0 : date[i] == shape[i]) << info;
    }
    EXPECT_EQ(posix::trashInfoEscape("/plain/A-Z_0.9~"), "/plain/A-Z_0.9~");
}

TEST(FreedesktopTrash, SkipsANameTakenInFilesAndTrashesALinkAsALink) {
    TemporaryFolder folder;
    HomeTrash home(folder);
    // Left by a crash: an item without its record still holds the name.
    folder.write("data/Trash/files/report.txt", "older");
    const std::string target = folder.write("target.txt", "target");
    fs::create_symlink(target, folder / "report.txt");
    const auto moved = posix::moveToTrash(folder / "report.txt");
    ASSERT_TRUE(moved) << moved.error().description;
    EXPECT_EQ(*moved, folder / "data/Trash/files/report.2.txt");
    EXPECT_TRUE(fs::is_symlink(*moved));
    EXPECT_EQ(readWhole(target), "target");
    EXPECT_EQ(readWhole(folder / "data/Trash/files/report.txt"), "older");
    EXPECT_FALSE(fs::exists(folder / "data/Trash/info/report.txt.trashinfo"));
    EXPECT_TRUE(fs::exists(folder / "data/Trash/info/report.2.txt.trashinfo"));
}

TEST(FreedesktopTrash, RefusesPathsItCannotRecordExactlyAndMissingItems) {
    TemporaryFolder folder;
    HomeTrash home(folder);
    folder.write("here/item", "x");
    for (const std::string& path : {std::string("relative/item"), folder / "here/../here/item", folder / "./here/item",
                                    std::string("/"), folder / "here/absent"}) {
        const auto moved = posix::moveToTrash(path);
        ASSERT_FALSE(moved) << path;
        EXPECT_EQ(moved.error().description.rfind("\u201c" + path + "\u201d could not be moved to the Trash: ", 0), 0U)
            << moved.error().description;
    }
    EXPECT_TRUE(fs::exists(folder / "here/item"));
    EXPECT_FALSE(fs::exists(folder / "data/Trash/info") && !fs::is_empty(folder / "data/Trash/info"));
}

// An item put back is where it was, with its record gone; it never replaces what has taken its
// place since, and a path that is no item of the Trash is left alone.
TEST(FreedesktopTrash, PutsAnItemBackWithoutItsRecordAndNeverOverAnother) {
    TemporaryFolder folder;
    HomeTrash home(folder);
    const std::string item = folder.write("docs/report.txt", "mine");
    const auto trashed = posix::moveToTrash(item);
    ASSERT_TRUE(trashed) << trashed.error().description;

    folder.write("docs/report.txt", "newer");
    const auto refused = posix::restoreFromTrash(*trashed, item);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().description.rfind("\u201c" + *trashed + "\u201d could not be put back: ", 0), 0U)
        << refused.error().description;
    EXPECT_EQ(readWhole(item), "newer");
    EXPECT_EQ(readWhole(*trashed), "mine");
    EXPECT_TRUE(fs::exists(folder / "data/Trash/info/report.txt.trashinfo"));

    fs::remove(item);
    const auto back = posix::restoreFromTrash(*trashed, item);
    ASSERT_TRUE(back) << back.error().description;
    EXPECT_EQ(readWhole(item), "mine");
    EXPECT_TRUE(fs::is_empty(folder / "data/Trash/files"));
    EXPECT_TRUE(fs::is_empty(folder / "data/Trash/info"));

    // Not in a Trash's files folder, or without a record there: no item of the Trash.
    const std::string loose = folder.write("data/Trash/files/loose.txt", "x");
    for (const std::string& path : {item, loose}) {
        const auto notTrashed = posix::restoreFromTrash(path, folder / "docs/elsewhere.txt");
        ASSERT_FALSE(notTrashed) << path;
        EXPECT_EQ(notTrashed.error().description, "\u201c" + path + "\u201d is not an item of the Trash.");
        EXPECT_TRUE(fs::exists(path));
    }
    EXPECT_FALSE(fs::exists(folder / "docs/elsewhere.txt"));
}

// GIO (and so the desktops' file managers) writes the same record for the same item.
TEST(FreedesktopTrash, RecordsAsGioDoes) {
    if (::access("/usr/bin/gio", X_OK) != 0) GTEST_SKIP() << "gio is not installed";
    TemporaryFolder ours;
    TemporaryFolder theirs;
    const std::string name = "caf\xC3\xA9 & co (1).txt";
    const std::string ourItem = ours.write(name, "x");
    const std::string theirItem = theirs.write(name, "x");
    {
        HomeTrash home(ours);
        ASSERT_TRUE(posix::moveToTrash(ourItem));
    }
    const std::string command = "XDG_DATA_HOME='" + (theirs / "data") + "' /usr/bin/gio trash '" + theirItem + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const auto pathLine = [](const std::string& info, const std::string& folder) {
        std::istringstream lines(info);
        std::string line;
        std::vector<std::string> kept;
        while (std::getline(lines, line)) {
            if (line.rfind("Path=" + folder, 0) == 0) line = "Path=<folder>" + line.substr(5 + folder.size());
            if (line.rfind("DeletionDate=", 0) == 0) line = line.substr(0, 13) + std::to_string(line.size());
            kept.push_back(line);
        }
        return kept;
    };
    const std::string infoName = "data/Trash/info/" + name + ".trashinfo";
    EXPECT_EQ(pathLine(readWhole(ours / infoName), ours.path()), pathLine(readWhole(theirs / infoName), theirs.path()));
    EXPECT_TRUE(fs::exists(ours / ("data/Trash/files/" + name)));
}

// An item on another file system goes to that file system's Trash, by rename. A tmpfs is
// mounted in a mount namespace of a child process, so nothing outside the test sees it.
TEST(FreedesktopTrash, AnItemOnAnotherFileSystemGoesToThatFileSystemsTrash) {
    TemporaryFolder folder;
    HomeTrash home(folder);
    const std::string mount = folder / "volume";
    fs::create_directory(mount);
    std::array<int, 2> report{};
    ASSERT_EQ(::pipe(report.data()), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::string problems;
        const auto check = [&](bool good, const std::string& what) {
            if (!good) problems += what + "\n";
        };
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", mount.c_str(), "tmpfs", 0, "mode=0755") != 0) {
            problems = "SKIP";
        } else {
            const std::string uid = std::to_string(::getuid());
            const auto write = [](const std::string& path) { std::ofstream(path) << "item"; };
            // No administrator's Trash: the user's own "$topdir/.Trash-$uid".
            write(mount + "/first.txt");
            const auto first = posix::moveToTrash(mount + "/first.txt");
            check(first.ok(), first.ok() ? "" : first.error().description);
            check(first.ok() && *first == mount + "/.Trash-" + uid + "/files/first.txt", "first: " + (first.ok() ? *first : ""));
            check(fs::exists(mount + "/.Trash-" + uid + "/info/first.txt.trashinfo"), "first: no record");
            check(!fs::exists(folder / "data/Trash/files/first.txt"), "first went to the home Trash");
            // A ".Trash" that is not sticky is not the administrator's: still ".Trash-$uid".
            fs::create_directory(mount + "/.Trash");
            fs::permissions(mount + "/.Trash", fs::perms::all);
            write(mount + "/second.txt");
            const auto second = posix::moveToTrash(mount + "/second.txt");
            check(second.ok() && *second == mount + "/.Trash-" + uid + "/files/second.txt",
                  "second: " + (second.ok() ? *second : second.error().description));
            // A sticky ".Trash": "$topdir/.Trash/$uid".
            fs::permissions(mount + "/.Trash", fs::perms::all | fs::perms::sticky_bit);
            write(mount + "/third.txt");
            const auto third = posix::moveToTrash(mount + "/third.txt");
            check(third.ok() && *third == mount + "/.Trash/" + uid + "/files/third.txt",
                  "third: " + (third.ok() ? *third : third.error().description));
            check(fs::exists(mount + "/.Trash/" + uid + "/info/third.txt.trashinfo"), "third: no record");
            // A ".Trash" that is a link, however sticky its target, is never used.
            fs::remove_all(mount + "/.Trash");
            fs::create_directory(mount + "/elsewhere");
            fs::permissions(mount + "/elsewhere", fs::perms::all | fs::perms::sticky_bit);
            fs::create_directory_symlink(mount + "/elsewhere", mount + "/.Trash");
            write(mount + "/fourth.txt");
            const auto fourth = posix::moveToTrash(mount + "/fourth.txt");
            check(fourth.ok() && *fourth == mount + "/.Trash-" + uid + "/files/fourth.txt",
                  "fourth: " + (fourth.ok() ? *fourth : fourth.error().description));
            check(fs::is_empty(mount + "/elsewhere"), "fourth followed the link");
        }
        (void)!::write(report[1], problems.data(), problems.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string problems;
    char buffer[1024];
    for (ssize_t got; (got = ::read(report[0], buffer, sizeof buffer)) > 0;) problems.append(buffer, static_cast<std::size_t>(got));
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (problems == "SKIP") GTEST_SKIP() << "cannot mount a file system here";
    EXPECT_EQ(problems, "");
}

}  // namespace
}  // namespace tallowmere
