#include "platform/linux/services/SystemdUnitText.h"

#include <gtest/gtest.h>

namespace tallowmere {
namespace {

TEST(SystemdUnitText, QuotesACommandWordSoItReachesTheProgramUnchanged) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/opt/Tallowmere.app", R"("/opt/Tallowmere.app")"},
        {"/a b/c", R"("/a b/c")"},
        {R"(/say "hi")", R"("/say \"hi\"")"},
        {R"(/back\slash)", R"("/back\\slash")"},
        {"/100%/%h", R"("/100%%/%%h")"},
        {"/$HOME/${X}", R"("/$$HOME/$${X}")"},
        {"/ünïcode/✓", R"("/ünïcode/✓")"},
    };
    for (const auto& [value, expected] : cases) {
        auto quoted = quotedCommandWord(value);
        ASSERT_TRUE(quoted) << value;
        EXPECT_EQ(*quoted, expected) << value;
    }
}

TEST(SystemdUnitText, RefusesProgramPathsSystemdWillNotRun) {
    for (const std::string& path : {std::string(R"(/a "b"/x)"), std::string(R"(/a\b/x)"), std::string("/a'b/x")}) {
        auto quoted = quotedExecutable(path);
        ASSERT_FALSE(quoted) << path;
        EXPECT_NE(quoted.error().description.find(path), std::string::npos);
    }
    auto quoted = quotedExecutable("/Apps 100% $X/Tallowmere.app/Contents/MacOS/tallowmere-dashboard");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(*quoted, R"("/Apps 100%% $X/Tallowmere.app/Contents/MacOS/tallowmere-dashboard")");
}

TEST(SystemdUnitText, EnvironmentAssignmentsKeepDollarsButEscapeSpecifiers) {
    auto quoted = quotedEnvironmentAssignment("TALLOWMERE_APP_BUNDLE", R"(/x $y 5% "z"\)");
    ASSERT_TRUE(quoted);
    EXPECT_EQ(*quoted, R"("TALLOWMERE_APP_BUNDLE=/x $y 5%% \"z\"\\")");
}

TEST(SystemdUnitText, RefusesControlCharactersThatWouldEndTheLine) {
    for (const std::string& value : {std::string("/a\nExecStartPre=/bin/rm"), std::string("/a\rb"), std::string("/a\tb"),
                                    std::string("/a\x7f")}) {
        EXPECT_FALSE(quotedCommandWord(value));
        EXPECT_FALSE(quotedEnvironmentAssignment("NAME", value));
    }
}

TEST(SystemdUnitText, RendersPlaceholdersBehindTheMarker) {
    auto unit = renderUnitTemplate("# mail me@example.org @ home\nExecStart=@A@ --data @B@\nX=@A@@B@\n",
                                   {{"A", "\"/a\""}, {"B", "\"/b c\""}});
    ASSERT_TRUE(unit);
    EXPECT_EQ(*unit, std::string(kGeneratedUnitMarker) +
                         "\n# mail me@example.org @ home\nExecStart=\"/a\" --data \"/b c\"\nX=\"/a\"\"/b c\"\n");
    EXPECT_TRUE(isGeneratedUnit(*unit));
}

TEST(SystemdUnitText, RefusesATemplateNamingAnUnknownValue) {
    auto unit = renderUnitTemplate("ExecStart=@A@ @MISSING@\n", {{"A", "a"}});
    ASSERT_FALSE(unit);
    EXPECT_NE(unit.error().description.find("@MISSING@"), std::string::npos);
}

TEST(SystemdUnitText, RecognisesOnlyItsOwnUnits) {
    EXPECT_FALSE(isGeneratedUnit("[Service]\nExecStart=/bin/true\n"));
    EXPECT_FALSE(isGeneratedUnit(""));
    EXPECT_FALSE(isGeneratedUnit(std::string(kGeneratedUnitMarker) + " but edited\n"));
    EXPECT_FALSE(isGeneratedUnit("\n" + std::string(kGeneratedUnitMarker) + "\n"));
    EXPECT_TRUE(isGeneratedUnit(std::string(kGeneratedUnitMarker) + "\n[Service]\n"));
}

}  // namespace
}  // namespace tallowmere
