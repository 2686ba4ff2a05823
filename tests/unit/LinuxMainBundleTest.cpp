#include <gtest/gtest.h>

#include "platform/linux/LinuxPorts.h"
#include "unit/TemporaryFolder.h"

namespace tallowmere {
namespace {

using testing::TemporaryFolder;

std::string infoPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict>" + entries + "</dict></plist>\n";
}

TEST(LinuxMainBundle, FindsTheAppFolderOnlyForAnExecutableInContentsMacOS) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Applications/Tallowmere.app/Contents/MacOS/tallowmere", "/Applications/Tallowmere.app"},
        {"/home/me/Applications/Tallowmere.app/Contents/MacOS/tallowmere", "/home/me/Applications/Tallowmere.app"},
        {"/opt/Tallowmere/Contents/MacOS/tallowmere", "/opt/Tallowmere/Contents/MacOS"},
        {"/opt/Tallowmere.app/MacOS/tallowmere", "/opt/Tallowmere.app/MacOS"},
        {"/usr/local/bin/tallowmere", "/usr/local/bin"},
    };
    for (const auto& [executable, bundle] : cases) {
        SCOPED_TRACE(executable);
        EXPECT_EQ(makeLinuxMainBundleFor(executable)->bundlePath(), bundle);
    }
}

TEST(LinuxMainBundle, ReadsStringValuesOfTheInformationDictionary) {
    TemporaryFolder folder;
    folder.write("Tallowmere.app/Contents/Info.plist",
                 infoPlist("<key>CFBundleIdentifier</key><string>app.tallowmere.desktop</string>"
                           "<key>CFBundleVersion</key><string>42</string>"
                           "<key>Numeric</key><integer>7</integer>"));
    folder.write("Tallowmere.app/Contents/Resources/Tallowmere.svg", "<svg/>");
    const auto bundle = makeLinuxMainBundleFor(folder / "Tallowmere.app/Contents/MacOS/tallowmere");
    EXPECT_EQ(bundle->infoString("CFBundleIdentifier"), "app.tallowmere.desktop");
    EXPECT_EQ(bundle->infoString("CFBundleVersion"), "42");
    EXPECT_EQ(bundle->infoString("Numeric"), std::nullopt);  // not a string
    EXPECT_EQ(bundle->infoString("Missing"), std::nullopt);
    EXPECT_EQ(bundle->resourcePath("Tallowmere", "svg"), folder / "Tallowmere.app/Contents/Resources/Tallowmere.svg");
    EXPECT_EQ(bundle->resourcePath("Tallowmere", "icns"), std::nullopt);
}

TEST(LinuxMainBundle, AMissingOrBrokenInfoPlistHasNoValues) {
    TemporaryFolder folder;
    folder.write("Broken.app/Contents/Info.plist", "<plist><dict><key>CFBundleVersion</key>");
    EXPECT_EQ(makeLinuxMainBundleFor(folder / "Broken.app/Contents/MacOS/x")->infoString("CFBundleVersion"), std::nullopt);
    EXPECT_EQ(makeLinuxMainBundleFor(folder / "None.app/Contents/MacOS/x")->infoString("CFBundleVersion"), std::nullopt);
}

}  // namespace
}  // namespace tallowmere
