// The pieces of the Linux notification centre that need no bus: the text it sends, GNOME's
// settings ids, and its private records on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux/notifications/GnomeNotificationSettings.h"
#include "platform/linux/notifications/NotificationRecordFile.h"
#include "platform/linux/notifications/NotificationText.h"
#include "unit/TemporaryFolder.h"

namespace tallowmere {
namespace {

using testing::TemporaryFolder;

// One row of the table: the content's three texts, whether the body is to be escaped as markup,
// and the summary and body that must come out. The name appears only in failure messages.
struct TextCase {
    const char* name;
    std::string title, subtitle, body;
    bool markup;
    NotificationText expected;
};

// The title becomes the summary, and subtitle and body are joined by a newline only when both have
// text. Without a title the subtitle moves up, and with nothing at all the application's name
// stands in. Escaping touches the body alone. A NUL becomes U+FFFD, written EF BF BD in UTF-8; the
// literal is split after it because a following b would be read as another hex digit.
TEST(NotificationText, RendersTitleSubtitleAndBodyCleanly) {
    const std::vector<TextCase> cases = {
        {"all three", "Decoy touched", "SSH decoy", "Login", false, {"Decoy touched", "SSH decoy\nLogin"}},
        {"no subtitle", "Decoy touched", "", "Login", false, {"Decoy touched", "Login"}},
        {"no body", "Decoy touched", "SSH decoy", "", false, {"Decoy touched", "SSH decoy"}},
        {"no title", "", "SSH decoy", "Login", false, {"SSH decoy", "Login"}},
        {"nothing", "", "", "", false, {"Tallowmere", ""}},
        {"markup escaped", "<b>&", "a<b>", "x & y 'z' \"w\"", true,
         {"<b>&", "a&lt;b&gt;\nx &amp; y &apos;z&apos; &quot;w&quot;"}},
        {"no markup, as written", "t", "", "<i>x</i> &amp;", false, {"t", "<i>x</i> &amp;"}},
        {"NUL replaced", std::string("a\0b", 3), "", std::string("c\0", 2), false, {"a\xEF\xBF\xBD" "b", "c\xEF\xBF\xBD"}},
    };
    for (const auto& c : cases) {
        NotificationContent content;
        content.title = c.title;
        content.subtitle = c.subtitle;
        content.body = c.body;
        const auto text = renderNotificationText(content, c.markup, "Tallowmere");
        EXPECT_EQ(text.summary, c.expected.summary) << c.name;
        EXPECT_EQ(text.body, c.expected.body) << c.name;
    }
}

// Ids are lower case, with each run of other characters turned into one hyphen: "App..X" ends as
// "app-x". The desktop is a colon-separated list in which one whole entry must be GNOME, in
// capitals, so "ubuntu:GNOME" counts while "gnome" and "NOTGNOME" do not.
TEST(GnomeNotificationSettings, IdsAndDesktops) {
    EXPECT_EQ(gnomeNotificationSettingsId("app.tallowmere.desktop"), "app-tallowmere-desktop");
    EXPECT_EQ(gnomeNotificationSettingsId("Org.Example_App..X"), "org-example-app-x");
    for (const auto& [desktop, keeps] : std::vector<std::pair<std::string, bool>>{
             {"GNOME", true}, {"ubuntu:GNOME", true}, {"GNOME-Classic:GNOME", true}, {"KDE", false},
             {"XFCE", false}, {"", false}, {"gnome", false}, {"NOTGNOME", false}}) {
        EXPECT_EQ(desktopKeepsGnomeNotificationSettings(desktop), keeps) << desktop;
    }
}

// lstat reports on a link itself, not its target. The mask also keeps the setuid, setgid and
// sticky bits, so comparing with 0600 requires those to be clear.
unsigned modeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string contentsOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(NotificationRecordFile, WritesPrivateFilesInPrivateFolders) {
    TemporaryFolder folder;
    NotificationRecordFile record(folder / "state/tallowmere/notifications.json", ::getuid());
    // Neither the file nor its folders exist yet; the first update has to create both folder
    // levels.
    EXPECT_EQ(record.read(), nlohmann::json::object()) << "an absent record reads as empty";
    ASSERT_TRUE(record.update([](nlohmann::json& r) { r["authorization"] = "denied"; }));
    EXPECT_EQ(modeOf(record.path()), 0600u);
    EXPECT_EQ(modeOf(folder / "state/tallowmere"), 0700u);
    EXPECT_EQ(modeOf(folder / "state"), 0700u);
    EXPECT_EQ(record.read(), (nlohmann::json{{"authorization", "denied"}}));
    ASSERT_TRUE(record.update([](nlohmann::json& r) { r["authorization"] = "authorized"; }));
    EXPECT_EQ(record.read()["authorization"], "authorized");
    // No temporary files are left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder / "state/tallowmere")) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified, so the names are sorted before comparing. The lock file is
    // expected to stay beside the record.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"notifications.json", "notifications.json.lock"}));
}

TEST(NotificationRecordFile, ACorruptRecordReadsAsEmptyAndIsKeptAsideOnTheNextWrite) {
    TemporaryFolder folder;
    // Three ways to be unusable: JSON cut short, valid JSON that is not an object, and bytes that
    // are not UTF-8.
    for (const std::string& corrupt : {std::string("{\"authorization\":"), std::string("[1,2]"), std::string("\xFF\xFE")}) {
        const auto path = folder.write("tallowmere/record.json", corrupt);
        NotificationRecordFile record(path, ::getuid());
        EXPECT_EQ(record.read(), nlohmann::json::object());
        EXPECT_EQ(contentsOf(path), corrupt) << "reading changes nothing";
        ASSERT_TRUE(record.update([](nlohmann::json& r) { r["a"] = 1; }));
        EXPECT_EQ(record.read(), (nlohmann::json{{"a", 1}}));
        // Every round uses the same path, so a copy set aside earlier must give way to the newest
        // one.
        EXPECT_EQ(contentsOf(path + ".corrupt"), corrupt);
    }
}

TEST(NotificationRecordFile, NeverReplacesWhatIsNotItsOwnRegularFile) {
    TemporaryFolder folder;
    const auto elsewhere = folder.write("elsewhere.json", "{\"keep\":true}");
    std::filesystem::create_directories(folder / "tallowmere");
    std::filesystem::create_symlink(elsewhere, folder / "tallowmere/linked.json");
    NotificationRecordFile linked(folder / "tallowmere/linked.json", ::getuid());
    EXPECT_EQ(linked.read(), nlohmann::json::object()) << "a symbolic link is not followed";
    // The update must fail outright: writing through the link would change a file elsewhere, and
    // renaming over it would destroy the link.
    EXPECT_FALSE(linked.update([](nlohmann::json& r) { r["a"] = 1; }));
    EXPECT_EQ(contentsOf(elsewhere), "{\"keep\":true}");
    EXPECT_TRUE(std::filesystem::is_symlink(folder / "tallowmere/linked.json"));

    const auto foreign = folder.write("tallowmere/foreign.json", "{\"keep\":true}");
    // Giving a file to another user needs root privileges on Linux; without them the test stops
    // here. The file then belongs to someone other than the uid passed to the record.
    ASSERT_EQ(::chown(foreign.c_str(), 4242, 4242), 0);
    NotificationRecordFile other(foreign, ::getuid());
    EXPECT_EQ(other.read(), nlohmann::json::object());
    EXPECT_FALSE(other.update([](nlohmann::json& r) { r["a"] = 1; }));
    EXPECT_EQ(contentsOf(foreign), "{\"keep\":true}");
}

TEST(NotificationRecordFile, ConcurrentUpdatesLoseNothing) {
    TemporaryFolder folder;
    const std::string path = folder / "tallowmere/counter.json";
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w) {
        writers.emplace_back([&path] {
            // Each thread has its own object on the same path, so the updates must exclude each
            // other through the file system and not through a member.
            NotificationRecordFile record(path, ::getuid());
            for (int i = 0; i < 25; ++i) {
                // A missing count starts at 0. Reading and adding happen inside one update; if two
                // overlapped, both could store the same number and the total would fall short.
                ASSERT_TRUE(record.update([](nlohmann::json& r) { r["count"] = r.value("count", 0) + 1; }));
            }
        });
    }
    for (auto& writer : writers) writer.join();
    // Four writers with 25 updates each make 100.
    EXPECT_EQ(NotificationRecordFile(path, ::getuid()).read()["count"], 100);
}

}  // namespace
}  // namespace tallowmere
