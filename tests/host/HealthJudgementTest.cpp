#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host/HealthJudgement.h"
#include "support/FakeMainBundle.h"

namespace tallowmere {
namespace {

const std::string kInstance(64, 'a');
const std::string kWrong(64, 'b');

HttpResponse answer(std::vector<std::pair<std::string, std::string>> headers, std::string body, int status = 200) {
    HttpResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.body = std::move(body);
    return response;
}

std::string body(const nlohmann::json& build = 42) {
    nlohmann::json document{{"app", "Tallowmere"}, {"local", true}};
    if (!build.is_null()) document["build"] = build;
    return document.dump();
}

TEST(HealthJudgementTest, Table) {
    using V = HealthVerdict;
    const std::vector<std::pair<std::string, std::string>> primary{{"X-Tallowmere-Instance", kInstance}};
    struct Case {
        const char* name;
        std::optional<HttpResponse> response;
        std::optional<std::int64_t> build;
        V verdict;
    };
    const std::vector<Case> cases = {
        {"verified", answer(primary, body()), 42, V::verified},
        {"header name in any case", answer({{"x-tallowmere-instance", kInstance}}, body()), 42, V::verified},
        {"fallback header alone", answer({{"X-Glimsey-Instance", kInstance}}, body()), 42, V::verified},
        {"primary header wins when present",
         answer({{"X-Tallowmere-Instance", kWrong}, {"X-Glimsey-Instance", kInstance}}, body()), 42, V::failed},
        {"no instance header", answer({}, body()), 42, V::failed},
        {"wrong instance", answer({{"X-Tallowmere-Instance", kWrong}}, body()), 42, V::failed},
        {"no answer", std::nullopt, 42, V::failed},
        {"status 503", answer(primary, body(), 503), 42, V::failed},
        {"status 204", answer(primary, body(), 204), 42, V::failed},
        {"not JSON", answer(primary, "<html>"), 42, V::failed},
        {"empty body", answer(primary, ""), 42, V::failed},
        {"JSON array", answer(primary, "[" + body() + "]"), 42, V::failed},
        {"app wrong", answer(primary, R"({"app":"tallowmere","local":true,"build":42})"), 42, V::failed},
        {"app missing", answer(primary, R"({"local":true,"build":42})"), 42, V::failed},
        {"local as string", answer(primary, R"({"app":"Tallowmere","local":"true","build":42})"), 42, V::failed},
        {"local as 1", answer(primary, R"({"app":"Tallowmere","local":1,"build":42})"), 42, V::failed},
        {"local false", answer(primary, R"({"app":"Tallowmere","local":false,"build":42})"), 42, V::failed},
        {"build 41", answer(primary, body(41)), 42, V::versionConflict},
        {"build missing", answer(primary, body(nullptr)), 42, V::versionConflict},
        {"build as string", answer(primary, body("42")), 42, V::versionConflict},
        {"build as real", answer(primary, body(42.0)), 42, V::versionConflict},
        {"build as Boolean", answer(primary, body(true)), 1, V::versionConflict},
        {"build as a whole real", answer(primary, R"({"app":"Tallowmere","local":true,"build":42.0})"), 42,
         V::versionConflict},
        {"build negative", answer(primary, body(-42)), 42, V::versionConflict},
        {"no build number: no check", answer(primary, body(41)), std::nullopt, V::verified},
        {"build number 0: no check", answer(primary, body(nullptr)), 0, V::verified},
        {"negative build number: no check", answer(primary, body("x")), -3, V::verified},
        {"NUL byte then garbage", answer(primary, body() + std::string(1, '\0') + "{garbage"), 42, V::failed},
        {"NUL byte at the end", answer(primary, body() + std::string(1, '\0')), 42, V::failed},
        // The instance check comes first: another instance is a failure, not a conflict.
        {"wrong instance and build", answer({{"X-Tallowmere-Instance", kWrong}}, body(41)), 42, V::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(judgeHealthAnswer(c.response, kInstance, c.build), c.verdict);
    }
}

TEST(HealthJudgementTest, NoExpectedInstanceNeverVerifies) {
    EXPECT_EQ(judgeHealthAnswer(answer({{"X-Tallowmere-Instance", ""}}, body()), std::nullopt, 42),
              HealthVerdict::failed);
}

TEST(HealthJudgementTest, BuildNumberParsing) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"42", 42},
        {"+42", 42},
        {"-7", -7},
        {"007", 7},
        {"0", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"1.2", std::nullopt},
        {"1.2.3", std::nullopt},
        {" 42", std::nullopt},
        {"42 ", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"0x2A", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseBuildNumber(text), expected);
    }
}

TEST(HealthJudgementTest, BundleBuildNumberDefaultsToZero) {
    FakeMainBundle bundle;
    EXPECT_EQ(bundleBuildNumber(bundle), 42);
    bundle.info.erase("CFBundleVersion");
    EXPECT_EQ(bundleBuildNumber(bundle), 0);
    bundle.info["CFBundleVersion"] = "2.1";
    EXPECT_EQ(bundleBuildNumber(bundle), std::nullopt);
}

}  // namespace
}  // namespace tallowmere
