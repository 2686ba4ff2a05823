// The desktop entry a copy in an accepted place registers for itself at start, and what
// uninstalling takes away again: which entries it writes over, what it writes, and the desktop's
// own tools run on real files in a temporary home.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "HostHarness.h"
#include "lifecycle/DesktopEntryExec.h"
#include "lifecycle/DesktopRegistration.h"
#include "support/FakeChildProcesses.h"
#include "unit/FileContents.h"

namespace tallowmere {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

using testing::readWholeFile;

// A bundle with what registering reads from it: the executable and the entry's template.
void makeBundle(const std::string& bundle) {
    fs::create_directories(bundle + "/Contents/MacOS");
    fs::create_directories(bundle + "/Contents/Resources");
    std::ofstream(bundle + "/Contents/MacOS/tallowmere") << "#!/bin/sh\n";
    fs::permissions(bundle + "/Contents/MacOS/tallowmere", fs::perms::owner_all);
    fs::copy_file(TALLOWMERE_DESKTOP_TEMPLATE, bundle + "/Contents/Resources/tallowmere.desktop.in",
                  fs::copy_options::overwrite_existing);
}

class DesktopRegistrationTest : public ::testing::Test {
protected:
    DesktopRegistrationTest() {
        ::setenv("HOME", (folder / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        places.entries = folder / "data/applications";
        places.mimeappsList = folder / "config/mimeapps.list";
        places.searchPath = {"/usr/local/bin", "/usr/bin", "/bin"};
        makeBundle(bundle);
    }

    void writeEntry(const std::string& contents) const { folder.write("data/applications/" + std::string(kDesktopEntryName), contents); }

    TemporaryFolder folder;
    std::shared_ptr<FileSystem> files = makeLinuxFileSystem();
    DesktopPlaces places;
    std::string bundle = folder / "home/Applications/Tallowmere.app";
};

// When a copy writes its entry, on real entry files: only where it is missing or names another
// copy, and only from an accepted place. An entry the user edited but that still starts this
// copy, a wrapper the user put in front of it, or a link the user made stays as it is.
TEST_F(DesktopRegistrationTest, WhenACopyWritesItsEntry) {
    const std::string exec = "\"" + bundle + "/Contents/MacOS/tallowmere\"";
      fs::create_directory_symlink(folder / "home", folder / "linked-home");
    struct Case {
        const char* what;
        std::optional<std::string> entry;  // absent: no file
        InstallPlace place;
        DesktopEntryState state;
        bool written;
    };
    const std::vector<Case> cases = {
        {"missing", std::nullopt, InstallPlace::accepted, DesktopEntryState::missing, true},
        {"missing, not in an accepted place", std::nullopt, InstallPlace::elsewhere, DesktopEntryState::missing, false},
        {"missing, not a bundle", std::nullopt, InstallPlace::notABundle, DesktopEntryState::missing, false},
        {"names this copy", "[Desktop Entry]\nExec=" + exec + " %u\n", InstallPlace::accepted,
         DesktopEntryState::thisCopy, false},
        {"names this copy through a linked home",
         "[Desktop Entry]\nExec=\"" + (folder / "linked-home/Applications/Tallowmere.app/Contents/MacOS/tallowmere") + "\" %u\n",
         InstallPlace::accepted, DesktopEntryState::thisCopy, false},
        {"edited by the user, still this copy",
         "[Desktop Entry]\nName=My Dashboard\nExec=" + exec + " --data /elsewhere %u\nNoDisplay=true\n",
         InstallPlace::accepted, DesktopEntryState::thisCopy, false},
        {"names another copy", "[Desktop Entry]\nExec=\"/media/usb/Tallowmere.app/Contents/MacOS/tallowmere\" %u\n",
         InstallPlace::accepted, DesktopEntryState::anotherCopy, true},
        {"names another copy, not in an accepted place",
         "[Desktop Entry]\nExec=\"/media/usb/Tallowmere.app/Contents/MacOS/tallowmere\" %u\n", InstallPlace::elsewhere,
         DesktopEntryState::anotherCopy, false},
        {"names a copy whose path holds this one's",
         "[Desktop Entry]\nExec=\"/mnt" + bundle + "/Contents/MacOS/tallowmere\" %u\n", InstallPlace::accepted,
         DesktopEntryState::anotherCopy, true},
        {"a wrapper the user put in front", "[Desktop Entry]\nExec=env GDK_SCALE=2 " + exec + " %u\n",
         InstallPlace::accepted, DesktopEntryState::usersOwn, false},
        {"another program", "[Desktop Entry]\nExec=/usr/bin/firefox %u\n", InstallPlace::accepted,
         DesktopEntryState::usersOwn, false},
        {"no Exec", "[Desktop Entry]\nName=Tallowmere\n", InstallPlace::accepted, DesktopEntryState::usersOwn, false},
        {"an Exec the rules refuse", "[Desktop Entry]\nExec=\"" + bundle + "/Contents/MacOS/tallowmere %u\n",
         InstallPlace::accepted, DesktopEntryState::usersOwn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder / "data");
        if (c.entry) writeEntry(*c.entry);
        EXPECT_EQ(judgeDesktopEntry(*files, places.entry(), bundle), c.state);
        FakeChildProcesses children;
        const auto outcome = registerDesktopEntry(*files, children, places, c.place, bundle);
        EXPECT_EQ(outcome.written, c.written);
        EXPECT_EQ(outcome.failure, std::nullopt);
        if (c.written) {
            EXPECT_EQ(judgeDesktopEntry(*files, places.entry(), bundle), DesktopEntryState::thisCopy);
            EXPECT_EQ(fs::status(places.entry()).permissions() & fs::perms::all,
                      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
            // The entries' cache, then the default handler for both schemes, with the tools found.
            std::vector<std::vector<std::string>> expected;
            if (findTool(*files, places.searchPath, "update-desktop-database")) expected.push_back({"-q", places.entries});
            if (findTool(*files, places.searchPath, "xdg-mime")) {
                expected.push_back({"default", kDesktopEntryName, "x-scheme-handler/tallowmere", "x-scheme-handler/glimsey"});
            }
            std::vector<std::vector<std::string>> ran;
            for (const auto& launch : children.runs) ran.push_back(launch.arguments);
            EXPECT_EQ(ran, expected);
            EXPECT_EQ(outcome.toolsRun.size(), expected.size());
        } else {
            EXPECT_TRUE(children.runs.empty());
            EXPECT_EQ(fs::exists(places.entry()), c.entry.has_value());
            if (c.entry) {
                EXPECT_EQ(readWholeFile(places.entry()), *c.entry);
            }
        }
    }
    // A link at the entry's place is the user's: neither followed nor replaced.
    fs::remove_all(folder / "data");
    fs::create_directories(folder / "data/applications");
    fs::create_symlink(folder / "elsewhere.desktop", places.entry());
    FakeChildProcesses children;
    EXPECT_EQ(judgeDesktopEntry(*files, places.entry(), bundle), DesktopEntryState::usersOwn);
    EXPECT_FALSE(registerDesktopEntry(*files, children, places, InstallPlace::accepted, bundle).written);
    EXPECT_TRUE(fs::is_symlink(places.entry()));
    EXPECT_FALSE(fs::exists(folder / "elsewhere.desktop"));
}

// Whatever the bundle's path holds, the written entry starts this copy when read back as
// desktops read it, and the desktop's own checker accepts it.
TEST_F(DesktopRegistrationTest, TheWrittenEntryStartsThisCopyWhateverItsPathHolds) {
    const bool haveValidator = fs::exists("/usr/bin/desktop-file-validate");
    for (const std::string name : {"plain", "a b", "d$x", "q\"x", "b\\x", "t`x", "100%", "amp&pipe|x;(y)", "all $\"\\` %",
                                   "tab\there"}) {
        SCOPED_TRACE(name);
        const std::string awkward = folder / ("homes/" + name + "/Applications/Tallowmere.app");
        makeBundle(awkward);
        const auto text = desktopEntryText(*files, awkward);
        ASSERT_TRUE(text);
        const auto exec = desktopEntryValue(*text, "Desktop Entry", "Exec");
        ASSERT_TRUE(exec);
        EXPECT_EQ(parseDesktopExec(*exec), (std::optional<std::vector<std::string>>{
                                               {awkward + "/Contents/MacOS/tallowmere", "%u"}}));
        const auto action = desktopEntryValue(*text, "Desktop Action notification-settings", "Exec");
        EXPECT_EQ(parseDesktopExec(action.value_or("")),
                  (std::optional<std::vector<std::string>>{
                      {awkward + "/Contents/MacOS/tallowmere", "--desktop-notification", "authorize"}}));
        EXPECT_NE(desktopEntryValue(*text, "Desktop Entry", "Icon"), std::nullopt);
        EXPECT_EQ(desktopEntryValue(*text, "Desktop Entry", "MimeType"),
                  "x-scheme-handler/tallowmere;x-scheme-handler/glimsey;");
        folder.write("check/" + std::string(kDesktopEntryName), *text);
        EXPECT_EQ(judgeDesktopEntry(*files, folder / ("check/" + std::string(kDesktopEntryName)), awkward),
                  DesktopEntryState::thisCopy);
        if (haveValidator) {
            const std::string command =
                "desktop-file-validate '" + folder.path() + "/check/" + kDesktopEntryName + "' >/dev/null 2>&1";
            const int status = std::system(command.c_str());
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << *text;
        }
    }
}

// The text of a mimeapps.list without this application's associations for its schemes; every
// other line stays as written.
TEST_F(DesktopRegistrationTest, OnlyThisApplicationsSchemeAssociationsLeaveTheListOfDefaults) {
    const std::string ours = kDesktopEntryName;
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"the defaults xdg-mime writes",
         "[Default Applications]\nx-scheme-handler/tallowmere=" + ours + "\nx-scheme-handler/glimsey=" + ours +
             "\ntext/plain=editor.desktop\n",
         "[Default Applications]\ntext/plain=editor.desktop\n"},
        {"added associations, shared with another application",
         "[Added Associations]\nx-scheme-handler/tallowmere=other.desktop;" + ours + ";\n",
         "[Added Associations]\nx-scheme-handler/tallowmere=other.desktop;\n"},
        {"another type that names us stays", "[Default Applications]\ntext/html=" + ours + "\n",
         "[Default Applications]\ntext/html=" + ours + "\n"},
        {"the removed associations are the user's", "[Removed Associations]\nx-scheme-handler/tallowmere=" + ours + ";\n",
         "[Removed Associations]\nx-scheme-handler/tallowmere=" + ours + ";\n"},
        {"another handler for our scheme stays", "[Default Applications]\nx-scheme-handler/tallowmere=other.desktop\n",
         "[Default Applications]\nx-scheme-handler/tallowmere=other.desktop\n"},
        {"comments and blank lines stay", "# mine\n\n[Default Applications]\nx-scheme-handler/glimsey=" + ours + "\n\n",
         "# mine\n\n[Default Applications]\n\n"},
        {"no final newline", "[Default Applications]\na/b=c.desktop\nx-scheme-handler/tallowmere=" + ours,
         "[Default Applications]\na/b=c.desktop\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(withoutAssociations(c.before, ours, desktopSchemeTypes()), c.after);
    }
}

// With the desktop's real tools: registering makes the entry the schemes' default handler and
// puts it in the entries' cache; forgetting, once the entry has gone, takes both away again and
// leaves the user's other defaults.
TEST_F(DesktopRegistrationTest, TheDesktopsToolsSetTheDefaultAndForgetItAgain) {
    for (const char* tool : {"update-desktop-database", "xdg-mime"}) {
        if (!findTool(*files, places.searchPath, tool)) GTEST_SKIP() << tool << " is not installed";
    }
    folder.write("config/mimeapps.list", "[Default Applications]\ntext/plain=editor.desktop\n");
    const auto children = makeLinuxChildProcesses();
    const auto outcome = registerDesktopEntry(*files, *children, places, InstallPlace::accepted, bundle);
    ASSERT_TRUE(outcome.written);
    EXPECT_EQ(outcome.toolsRun.size(), 2u);
    const std::string defaults = readWholeFile(places.mimeappsList);
    EXPECT_NE(defaults.find("x-scheme-handler/tallowmere=" + std::string(kDesktopEntryName)), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("x-scheme-handler/glimsey=" + std::string(kDesktopEntryName)), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("text/plain=editor.desktop"), std::string::npos) << defaults;
    EXPECT_NE(readWholeFile(places.entries + "/mimeinfo.cache").find(kDesktopEntryName), std::string::npos);

    fs::remove(places.entry());
    forgetDesktopRegistration(*files, *children, places);
    const std::string after = readWholeFile(places.mimeappsList);
    EXPECT_EQ(after.find(kDesktopEntryName), std::string::npos) << after;
    EXPECT_NE(after.find("text/plain=editor.desktop"), std::string::npos) << after;
    EXPECT_EQ(readWholeFile(places.entries + "/mimeinfo.cache").find(kDesktopEntryName), std::string::npos);
}

// The host registers a copy in an accepted place off the main thread once its window is up, and
// a copy elsewhere never.
TEST(DesktopRegistrationAtStartTest, AnAcceptedCopyRegistersOnAWorkerAfterTheFirstFrame) {
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted ? "accepted" : "bare executable");
        testing::HostHarness h;
        const std::string home = h.folder / "home";
        ::setenv("HOME", home.c_str(), 1);
        const std::string bundle = home + "/Applications/Tallowmere.app";
        makeBundle(bundle);
        h.folder.write("home/Applications/Tallowmere.app/Contents/MacOS/tallowmere-dashboard", "#!/bin/sh\n",
                       fs::perms::owner_all);
        if (accepted) h.platform.bundle->path = bundle;
        const std::string entry = h.folder / ("xdg-data/applications/" + std::string(kDesktopEntryName));
        h.windows->windowsHoldFirstFrame = true;
        auto host = std::make_shared<TallowmereWindow>(h.ports());
        h.host = host;
        host->applicationDidFinishLaunching();
        h.platform.loop->drain();
        h.workers->runAll();
        // From a bundle the window comes up once the update recovery has ended and the first
        // attempt has found no dashboard to ask.
        h.platform.loop->drain();
        h.workers->runAll();
        EXPECT_EQ(h.window().presentCalls, 1);
        EXPECT_FALSE(fs::exists(entry)) << "written before the first frame";
        h.window().drawFrame();
        h.platform.loop->drain();
        EXPECT_FALSE(fs::exists(entry)) << "written on the main thread";
        h.workers->runAll();
        EXPECT_EQ(fs::exists(entry), accepted);
        if (accepted) {
            EXPECT_EQ(judgeDesktopEntry(*h.files, entry, bundle), DesktopEntryState::thisCopy);
        }
    }
}

}  // namespace
}  // namespace tallowmere
