#include "host/HealthJudgement.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "common/JsonText.h"

namespace tallowmere {

std::optional<std::int64_t> parseBuildNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulate towards the negative side, which holds one value more than the positive.
    std::int64_t value = 0;
    constexpr std::int64_t kMinimum = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        if (value < (kMinimum + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == kMinimum) return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<std::int64_t> bundleBuildNumber(const MainBundle& bundle) {
    return parseBuildNumber(bundle.infoString("CFBundleVersion").value_or("0"));
}

namespace {

bool instanceMatches(const HttpResponse& response, const std::optional<std::string>& expectedInstance) {
    auto instance = response.header("X-Tallowmere-Instance");
    if (!instance) instance = response.header("X-Glimsey-Instance");
    return instance && expectedInstance && *instance == *expectedInstance;
}

bool buildMatches(const nlohmann::json& body, std::int64_t buildNumber) {
    const auto build = body.find("build");
    if (build == body.end()) return false;
    if (build->is_number_unsigned()) {
        return build->get<std::uint64_t>() == static_cast<std::uint64_t>(buildNumber);
    }
    return build->is_number_integer() && build->get<std::int64_t>() == buildNumber;
}

}  // namespace

HealthVerdict judgeHealthAnswer(const std::optional<HttpResponse>& response,
                                const std::optional<std::string>& expectedInstance,
                                std::optional<std::int64_t> buildNumber) {
    if (!response || response->status != 200) return HealthVerdict::failed;
    if (!instanceMatches(*response, expectedInstance)) return HealthVerdict::failed;

    const auto parsedBody = parseJsonObject(response->body);
    if (!parsedBody) return HealthVerdict::failed;
    const nlohmann::json& body = *parsedBody;
    const auto app = body.find("app");
    if (app == body.end() || !app->is_string() || app->get<std::string>() != "Tallowmere") {
        return HealthVerdict::failed;
    }
    const auto local = body.find("local");
    if (local == body.end() || !local->is_boolean() || !local->get<bool>()) return HealthVerdict::failed;

    if (buildNumber && *buildNumber > 0 && !buildMatches(body, *buildNumber)) return HealthVerdict::versionConflict;
    return HealthVerdict::verified;
}

}  // namespace tallowmere
