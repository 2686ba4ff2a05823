#include <gtest/gtest.h>

#include "common/JsonText.h"

#include <string>
#include <vector>

namespace tallowmere {
namespace {

std::string withNul(const std::string& before, const std::string& after) { return before + std::string(1, '\0') + after; }

TEST(JsonTextTest, OneWholeTextWithoutNulBytes) {
    struct Case {
        std::string text;
        bool value;   // read as some JSON value
        bool object;  // read as an object
    };
    const std::vector<Case> cases = {
        {R"({"a":1})", true, true},
        {" \t\r\n{}\n", true, true},
        {"[1,2]", true, false},
        {"\"text\"", true, false},
        // An escaped NUL inside a string is JSON; a raw NUL byte never is.
        {R"({"a":"x\u0000y"})", true, true},
        {withNul(R"({"a":1})", "{garbage"), false, false},
        {withNul(R"({"a":1})", ""), false, false},
        {withNul("", R"({"a":1})"), false, false},
        {withNul(R"({"a":")", R"("})"), false, false},
        {"", false, false},
        {R"({"a":1} {"b":2})", false, false},
        {R"({"a":1)", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(parseJsonText(c.text).has_value(), c.value);
        EXPECT_EQ(parseJsonObject(c.text).has_value(), c.object);
    }
    EXPECT_EQ(parseJsonObject(R"({"a":"x\u0000y"})")->at("a").get<std::string>(), withNul("x", "y"));
}

}  // namespace
}  // namespace tallowmere
