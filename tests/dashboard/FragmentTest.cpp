// The fragment rules and the page-log line, on their own.

#include "Fragment.h"
#include "PageLog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tallowmere::dashboard {
namespace {

// Exactly 64 characters long, which is why the redacted forms below read "<token:64>": the marker
// keeps a token's length and drops its text.
const std::string token(64, 'c');
const std::string incident = "incident/0123456789abcdef01234567";

// An empty optional means the part is absent from the fragment, which differs from present but
// empty: "launch=" yields the token "", while "decoys" yields no token at all.
struct FragmentCase {
    std::string fragment;
    std::optional<std::string> token;
    std::optional<std::string> target;
    std::string redacted;
    std::string view;
};

class FragmentRules : public ::testing::TestWithParam<FragmentCase> {};

TEST_P(FragmentRules, ParseRedactAndChooseTheView)
{
    const auto& expected = GetParam();
    const auto parsed = parseFragment(expected.fragment);
    EXPECT_EQ(parsed.token, expected.token);
    EXPECT_EQ(parsed.target, expected.target);
    EXPECT_EQ(redactFragment(expected.fragment), expected.redacted);
    EXPECT_EQ(viewForTarget(parsed.target), expected.view);
    // Short tokens are left out because they can legitimately occur in the output: "<token:64>"
    // parsed as a token is ten characters and comes back unchanged, and searching for an empty
    // token finds it at position 0.
    if (expected.token && expected.token->size() == 64) {
        EXPECT_EQ(redactFragment(expected.fragment).find(*expected.token), std::string::npos);
    }
}

// The rows also fix that a leading "#" is dropped, key order is kept, redacting already redacted
// text changes nothing, and a bare word counts as the target. Parsing keeps a target it does not
// recognise, so "Notifications" survives as the target but its view falls back to "home".
INSTANTIATE_TEST_SUITE_P(
    Fragments, FragmentRules,
    ::testing::Values(
        FragmentCase {"launch=" + token + "&target=notifications", token, "notifications",
                      "launch=<token:64>&target=notifications", "notifications"},
        FragmentCase {"#launch=" + token, token, std::nullopt, "launch=<token:64>", "home"},
        FragmentCase {"launch=abc&target=" + incident, "abc", incident, "launch=<token:3>&target=" + incident, "incident"},
        FragmentCase {"target=decoys&launch=" + token, token, "decoys", "target=decoys&launch=<token:64>", "decoys"},
        FragmentCase {"launch=<token:64>&target=decoys", "<token:64>", "decoys", "launch=<token:64>&target=decoys", "decoys"},
        FragmentCase {"launch=", "", std::nullopt, "launch=<token:0>", "home"},
        FragmentCase {"decoys", std::nullopt, "decoys", "decoys", "decoys"},
        FragmentCase {"Notifications", std::nullopt, "Notifications", "Notifications", "home"},
        FragmentCase {"incident/0123456789ABCDEF01234567", std::nullopt, "incident/0123456789ABCDEF01234567",
                      "incident/0123456789ABCDEF01234567", "home"},
        FragmentCase {"", std::nullopt, std::nullopt, "", "home"}));

TEST(TargetRules, OnlyTheThreeFormsAreValid)
{
    for (const std::string& valid : {std::string("notifications"), std::string("decoys"), incident}) {
        EXPECT_TRUE(validTarget(valid)) << valid;
    }
    // The incident form needs exactly 24 lower-case hex digits: these try 23, 25, a "g" in the
    // last place and a trailing slash.
    for (const char* invalid : {"", "notifications/", " decoys", "incident/0123456789abcdef0123456",
                                      "incident/0123456789abcdef012345678", "incident/0123456789abcdef0123456g",
                                      "incident/0123456789abcdef01234567/"}) {
        EXPECT_FALSE(validTarget(invalid)) << invalid;
    }
}

TEST(PageLogLine, IsOneCompactJsonObjectWithoutTheToken)
{
    PageLoad load;
    load.kind = "load";
    load.fragment = "launch=" + token + "&target=decoys";
    load.tokenAccepted = true;
    load.loadMs = 41.5;
    const std::string line = pageLogLine(load, 1734460380.25);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find(token), std::string::npos);
    // Comparing the whole text also pins key order and number format: the .25 of the timestamp
    // becomes ".250Z". The test sets neither target nor view, so both have to come from the
    // fragment.
    EXPECT_EQ(line, R"({"time":"2024-12-17T18:33:00.250Z","kind":"load","fragment":"launch=<token:64>&target=decoys",)"
                    R"("tokenAccepted":true,"target":"decoys","view":"decoys","loadMs":41.5})");
}

} // namespace
} // namespace tallowmere::dashboard
