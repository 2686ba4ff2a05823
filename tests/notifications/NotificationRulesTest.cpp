// The payload and target rules: which targets, ids and texts a notification may carry.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notifications/GraphemeCount.h"
#include "notifications/LocalNotificationPayload.h"
#include "notifications/NotificationTarget.h"

namespace tallowmere {
namespace {

// Counts in pieces, not bytes: repeating the four-byte emoji 100 times gives 400 bytes but 100
// user-perceived characters. The length limits below depend on that difference.
std::string repeat(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Exactly 24 lowercase hex digits. The cases build their near misses from it: the first 23 digits
// are one too few, and an appended "8" makes one too many.
const std::string kHex24 = "0123456789abcdef01234567";

struct TargetCase {
    std::string target;
    bool valid;
};

TEST(NotificationTarget, AcceptsExactlyTheThreeForms) {
    // The refused targets stay close to a valid one, so a lenient comparison that trims, folds
    // case or matches a prefix would show up. The "decoys" case with a NUL passes its length, 7,
    // because construction from a plain C string would stop at the NUL and yield the valid
    // six-letter target.
    const std::vector<TargetCase> cases = {
        {"notifications", true},
        {"decoys", true},
        {"incident/" + kHex24, true},
        {"incident/" + repeat("f", 24), true},
        {"Notifications", false},
        {"notifications/", false},
        {" decoys", false},
        {"decoys ", false},
        {"", false},
        {"incident/0123456789ABCDEF01234567", false},
        {"incident/" + kHex24.substr(0, 23), false},
        {"incident/" + kHex24 + "8", false},
        {"incident/" + kHex24 + "/", false},
        {"incident/" + kHex24 + "?x=1", false},
        {"incident/" + kHex24 + "#top", false},
        {"incident/", false},
        {"incident/" + kHex24.substr(0, 23) + "g", false},
        {"/incident/" + kHex24, false},
        {std::string("decoys\0", 7), false},
        {"incident\\" + kHex24, false},
    };
    // The quotes make a leading or trailing blank visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(validNotificationTarget(c.target), c.valid) << '"' << c.target << '"';
}

struct GraphemeCase {
    const char* name;
    std::string text;
    std::size_t count;
};

TEST(GraphemeCount, CountsUserPerceivedCharacters) {
    // Bytes, code points and graphemes differ on purpose here. "cafe" with a combining acute is
    // six bytes and five code points but counts as 4, and the family is 18 bytes and five code
    // points but counts as 1, since the joiners bind the three people together.
    const std::vector<GraphemeCase> cases = {
        {"empty", "", 0},
        {"ascii", "Hello", 5},
        {"crlf is one", "a\r\nb", 3},
        {"precomposed e-acute", "caf\xC3\xA9", 4},
        {"e with combining acute", "cafe\xCC\x81", 4},
        {"two combining marks", "a\xCC\x81\xCC\xA7", 1},
        {"flag of two regional indicators", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},
        {"two flags", "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7", 2},
        {"emoji with skin tone", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},
        {"family joined by ZWJ", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
        {"hangul jamo syllable", "\xE1\x84\x80\xE1\x85\xA1\xE1\x86\xA8", 1},
        {"CJK", "\xE6\x97\xA5\xE6\x9C\xAC", 2},
    };
    // The limit of 1000 lies far above the largest expected count, so capping can't influence
    // these results.
    for (const auto& c : cases) EXPECT_EQ(countGraphemes(c.text, 1000), c.count) << c.name;
}

TEST(GraphemeCount, StopsOneBeyondTheLimitAndRejectsBrokenUtf8) {
    // The result is capped at the limit plus one: 5000 letters with a limit of 100 give 101. That
    // is enough to tell "too long" from "exactly full", but it is not the real length.
    EXPECT_EQ(countGraphemes(repeat("x", 5000), 100), 101u);
    EXPECT_EQ(countGraphemes(repeat("\xF0\x9F\x98\x80", 500), 100), 101u);
    // The limit is inclusive and counts graphemes: 100 emoji pass although they take 400 bytes,
    // and one more fails.
    EXPECT_TRUE(hasAtMostGraphemes(repeat("\xF0\x9F\x98\x80", 100), 100));
    EXPECT_FALSE(hasAtMostGraphemes(repeat("\xF0\x9F\x98\x80", 101), 100));
    // Broken UTF-8 never passes a limit, whatever its length.
    for (const std::string broken : {"\xC3", "ab\xFF", "\xED\xA0\x80", "\xC0\xAF"}) {
        // The broken bytes can't be dumped with the default handler, which throws on invalid
        // UTF-8. Replacing them and escaping to ASCII keeps the failure message printable.
        EXPECT_FALSE(hasAtMostGraphemes(broken, 100)) << nlohmann::json(broken).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
    }
}

// The baseline for the acceptance cases. It must itself satisfy all the rules, or a refusal would
// no longer point to the change a case made.
nlohmann::json validPayload() {
    return {{"id", "alert-1"},          {"title", "Decoy touched"},  {"subtitle", "SSH decoy"},
            {"body", "A login attempt"}, {"target", "decoys"},        {"severity", "high"}};
}

struct PayloadCase {
    const char* name;
    // Edits the baseline in place. It may also replace the whole value, as the top-level array
    // case does.
    std::function<void(nlohmann::json&)> change;
    bool accepted;
};

TEST(LocalNotificationPayload, AcceptanceFollowsEveryRule) {
    // Limits are tested in pairs, at the last accepted length and one beyond: 100 for id and
    // title, 180 for subtitle, 420 for body. The combining cases show that the texts are measured
    // in graphemes: the body of 420 sequences has 1260 code points and 2100 bytes, yet passes.
    const std::vector<PayloadCase> cases = {
        {"valid", [](auto&) {}, true},
        {"extra keys are ignored", [](auto& p) { p["extra"] = 1; p["Title"] = nullptr; }, true},
        {"incident target", [](auto& p) { p["target"] = "incident/" + kHex24; }, true},
        {"invalid target", [](auto& p) { p["target"] = "Decoys"; }, false},
        {"id of 100", [](auto& p) { p["id"] = repeat("a", 100); }, true},
        {"id of 101", [](auto& p) { p["id"] = repeat("a", 101); }, false},
        {"empty id", [](auto& p) { p["id"] = ""; }, false},
        {"id with underscore", [](auto& p) { p["id"] = "a_b"; }, false},
        {"id with dot", [](auto& p) { p["id"] = "a.b"; }, false},
        {"id with blank", [](auto& p) { p["id"] = "a b"; }, false},
        {"id with non-ASCII letter", [](auto& p) { p["id"] = "caf\xC3\xA9"; }, false},
        {"id of letters digits hyphens", [](auto& p) { p["id"] = "AZaz09-"; }, true},
        {"empty texts", [](auto& p) { p["title"] = ""; p["subtitle"] = ""; p["body"] = ""; }, true},
        {"title of 100 emoji", [](auto& p) { p["title"] = repeat("\xF0\x9F\x98\x80", 100); }, true},
        {"title of 101 emoji", [](auto& p) { p["title"] = repeat("\xF0\x9F\x98\x80", 101); }, false},
        {"title of 100 flags", [](auto& p) { p["title"] = repeat("\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 100); }, true},
        {"title of 100 accented letters", [](auto& p) { p["title"] = repeat("e\xCC\x81", 100); }, true},
        {"title of 101 accented letters", [](auto& p) { p["title"] = repeat("e\xCC\x81", 101); }, false},
        {"subtitle of 180", [](auto& p) { p["subtitle"] = repeat("s", 180); }, true},
        {"subtitle of 181", [](auto& p) { p["subtitle"] = repeat("s", 181); }, false},
        {"body of 420", [](auto& p) { p["body"] = repeat("b", 420); }, true},
        {"body of 421", [](auto& p) { p["body"] = repeat("b", 421); }, false},
        {"body of 420 combining sequences", [](auto& p) { p["body"] = repeat("a\xCC\x81\xCC\xA7", 420); }, true},
        {"severity a number", [](auto& p) { p["severity"] = 3; }, false},
        {"severity missing", [](auto& p) { p.erase("severity"); }, false},
        {"title null", [](auto& p) { p["title"] = nullptr; }, false},
        {"body a boolean", [](auto& p) { p["body"] = true; }, false},
        {"subtitle an array", [](auto& p) { p["subtitle"] = nlohmann::json::array({"x"}); }, false},
        {"target an object", [](auto& p) { p["target"] = nlohmann::json::object(); }, false},
        {"id a number", [](auto& p) { p["id"] = 7; }, false},
        {"top level an array", [](auto& p) { p = nlohmann::json::array({p}); }, false},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so an erased or retyped key doesn't leak into the next one.
        auto payload = validPayload();
        c.change(payload);
        // The change travels through JSON text, as a real payload would. Since dump() throws on
        // invalid UTF-8, payloads with broken bytes can't be tested this way and are written as
        // raw text further down.
        EXPECT_EQ(readAcceptedLocalNotificationPayload(payload.dump()).has_value(), c.accepted) << c.name;
    }
}

TEST(LocalNotificationPayload, ReadsValuesAsTheyAre) {
    // In the raw literal the backslashes reach the JSON parser, which decodes them. The keys are
    // in a different order from the struct's members, so values must be matched by name.
    const auto payload = readLocalNotificationPayload(
        R"({"severity":"","target":" decoys","body":"  two\nlines ","subtitle":"\u00e9","title":"A\u0301","id":"x"})");
    ASSERT_TRUE(payload);
    // Nothing is trimmed or normalized: the "A" and its combining acute stay two code points
    // instead of merging into one, and blanks and the empty severity survive.
    EXPECT_EQ(*payload, (LocalNotificationPayload{"x", "A\xCC\x81", "\xC3\xA9", "  two\nlines ", " decoys", ""}));
    // Read, but refused afterwards: the target is compared exactly.
    EXPECT_FALSE(acceptLocalNotificationPayload(*payload));
}

TEST(LocalNotificationPayload, RefusesWhatIsNotJsonText) {
    // The two deeply nested texts take 16384 and 15000 bytes. Both fit the size limit, so that
    // limit can't be what refuses them.
    const std::vector<std::string> unreadable = {
        "",
        " ",
        "null",
        "\"text\"",
        "{",
        "{\"id\":\"a\"} trailing",
        // Invalid UTF-8 inside a string, and an unpaired surrogate escape.
        R"({"id":"a","title":")" + std::string("\xFF") + R"(","subtitle":"","body":"","target":"decoys","severity":""})",
        R"({"id":"a","title":"\ud800","subtitle":"","body":"","target":"decoys","severity":""})",
        repeat("[", 16384),
        repeat("{\"a\":", 3000),
        // A NUL byte after a valid payload: the text goes on, so it is not one JSON text.
        R"({"id":"a","title":"","subtitle":"","body":"","target":"decoys","severity":""})" + std::string(1, '\0')
            + "{garbage",
    };
    for (const auto& bytes : unreadable) EXPECT_FALSE(readLocalNotificationPayload(bytes)) << bytes.substr(0, 40);
}

TEST(LocalNotificationPayload, TheSizeLimitIsInclusiveAndChecksBytesBeforeParsing) {
    const std::string json = validPayload().dump();
    // JSON allows blanks after the value, so padding changes the size and not the content. The
    // subtraction is unsigned and needs a payload shorter than the limit.
    const std::string atLimit = json + std::string(kMaximumPayloadBytes - json.size(), ' ');
    // Pins the constant to its number, so changing the limit makes this test fail.
    ASSERT_EQ(atLimit.size(), 16384u);
    EXPECT_TRUE(readAcceptedLocalNotificationPayload(atLimit));
    // One more blank is still valid JSON, which leaves the size as the only reason to refuse.
    EXPECT_FALSE(readAcceptedLocalNotificationPayload(atLimit + " "));
}

}  // namespace
}  // namespace tallowmere
