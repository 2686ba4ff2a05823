#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowmere::dashboard {

// The page's URL fragment as the shell builds it: "launch=TOKEN&target=TARGET", "launch=TOKEN",
// a bare target, or nothing.
struct PageFragment {
    std::optional<std::string> token;
    std::optional<std::string> target;
};

PageFragment parseFragment(std::string_view fragment);

// The fragment with each launch token replaced by "<token:N>", N being its length, so that the
// token never reaches a log. A value already in that form is kept.
std::string redactFragment(std::string_view fragment);

// "notifications", "decoys", "incident/" + 24 lower-case hexadecimal digits.
bool validTarget(std::string_view target);

// The view the page shows for a target: the target's first part, or "home".
std::string viewForTarget(const std::optional<std::string>& target);

} // namespace tallowmere::dashboard
