#include "updates/UpdateRequestRules.h"

#include "common/JsonText.h"

namespace tallowmere {

namespace {
constexpr double kRequestLifetime = 30.0;
}  // namespace

UpdateRequestVerdict judgeUpdateRequest(std::string_view contents, double now) {
    const auto request = parseJsonObject(contents);
    if (!request) return UpdateRequestVerdict::keep;

    const auto action = request->find("action");
    if (action == request->end() || !action->is_string() || action->get<std::string>() != "check") {
        return UpdateRequestVerdict::discard;
    }
    const auto time = request->find("time");
    if (time == request->end() || !time->is_number()) return UpdateRequestVerdict::discard;
    const double age = now - time->get<double>();
    // A request from the future is a writer whose clock disagrees with ours. Written as a
    // positive test so that a NaN age is never taken for a young request.
    if (!(age >= 0 && age < kRequestLifetime)) return UpdateRequestVerdict::discard;
    return UpdateRequestVerdict::check;
}

}  // namespace tallowmere
