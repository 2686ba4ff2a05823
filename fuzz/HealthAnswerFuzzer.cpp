// The health judgement: only a 200 answer carrying the expected instance can verify, only a
// positive build number can conflict, and the body is judged as JSON text (a NUL ends nothing,
// trailing white space changes nothing). The build-number reader agrees with std::from_chars.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "host/HealthJudgement.h"

using namespace tallowmere;

namespace {

std::optional<std::int64_t> referenceBuildNumber(std::string_view text) {
    // from_chars takes a "-" but no "+"; a "+" is allowed only in front of digits.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (text.empty() || text.front() == '-') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> instanceOf(const HttpResponse& response) {
    auto instance = response.header("X-Tallowmere-Instance");
    if (!instance) instance = response.header("X-Glimsey-Instance");
    return instance;
}

// Takes the text up to the next line feed off the front of `text`; absent at the end.
std::optional<std::string_view> nextLine(std::string_view& text) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    return line;
}

}  // namespace

// The input reads like an answer with two lines in front:
//   build number of this application (empty: none)
//   expected instance ("-": none)
//   status
//   Name: value          (any number of header lines)
//   (empty line)
//   body
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto buildLine = nextLine(text);
    const auto instanceLine = nextLine(text);
    const auto statusLine = nextLine(text);
    if (!buildLine || !instanceLine || !statusLine) {
        const auto number = std::string_view(reinterpret_cast<const char*>(data), size);
        FUZZ_CHECK(parseBuildNumber(number) == referenceBuildNumber(number),
                   "the build number reads as std::from_chars reads it");
        return 0;
    }
    FUZZ_CHECK(parseBuildNumber(*buildLine) == referenceBuildNumber(*buildLine),
               "the build number reads as std::from_chars reads it");
    const std::optional<std::int64_t> build = parseBuildNumber(*buildLine);
    std::optional<std::string> expected;
    if (*instanceLine != "-") expected = std::string(*instanceLine);

    HttpResponse response;
    int status = 0;
    const auto [end, error] = std::from_chars(statusLine->data(), statusLine->data() + statusLine->size(), status);
    if (error != std::errc() || end != statusLine->data() + statusLine->size()) return 0;
    response.status = status;
    while (const auto line = nextLine(text)) {
        if (line->empty()) break;
        const auto colon = line->find(": ");
        if (colon == std::string_view::npos) return 0;
        response.headers.emplace_back(std::string(line->substr(0, colon)), std::string(line->substr(colon + 2)));
    }
    response.body = std::string(text);

    const HealthVerdict verdict = judgeHealthAnswer(response, expected, build);
    if (verdict != HealthVerdict::failed) {
        FUZZ_CHECK(response.status == 200, "only a 200 answer passes");
        FUZZ_CHECK(expected && instanceOf(response) == expected, "only the expected instance passes");
        // JSON text never holds a raw NUL byte: a body with one is not JSON, whatever precedes it.
        FUZZ_CHECK(response.body.find('\0') == std::string::npos, "a body with a NUL byte is refused");
    }
    if (verdict == HealthVerdict::versionConflict) {
        FUZZ_CHECK(build && *build > 0, "a conflict needs a build number to compare");
    }

    HttpResponse padded = response;
    padded.body += " \r\n\t";
    FUZZ_CHECK(judgeHealthAnswer(padded, expected, build) == verdict, "trailing white space changes nothing");
    return 0;
}
