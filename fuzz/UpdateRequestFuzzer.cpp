// The update request file's rules: whatever bytes the file holds, a check is asked for only by a
// JSON object whose "action" is "check" and whose "time" is under 30 seconds old; a file that is
// not a JSON object (a NUL byte included) stays; the verdict is the object's, not its spelling.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "common/JsonText.h"
#include "updates/UpdateRequestRules.h"

using namespace tallowmere;

namespace {
// A fixed present, so that a saved finding replays the same way; the seeds' times are near it.
constexpr double kNow = 1766000000.0;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto verdict = judgeUpdateRequest(text, kNow);
    const auto object = parseJsonObject(text);

    FUZZ_CHECK((verdict == UpdateRequestVerdict::keep) == !object, "exactly what is not a JSON object stays");
    if (text.find('\0') != std::string_view::npos) {
        FUZZ_CHECK(verdict == UpdateRequestVerdict::keep, "a file with a NUL byte is not JSON and stays");
    }
    if (!object) return 0;

    if (verdict == UpdateRequestVerdict::check) {
        const auto& action = object->at("action");
        const auto& time = object->at("time");
        FUZZ_CHECK(action.is_string() && action.get<std::string>() == "check", "a check is asked for by name");
        FUZZ_CHECK(time.is_number(), "a check carries its time as a number");
        const double age = kNow - time.get<double>();
        FUZZ_CHECK(age >= 0 && age < 30, "a check is at most 30 seconds old and not from the future");
        FUZZ_CHECK(judgeUpdateRequest(text, kNow + 30) == UpdateRequestVerdict::discard,
                   "the same request 30 seconds later is too old");
    }

    // The same object written out again (one line, keys sorted, one value per key) is judged alike.
    FUZZ_CHECK(judgeUpdateRequest(object->dump(), kNow) == verdict, "the verdict is the object's, not its spelling");
    return 0;
}
