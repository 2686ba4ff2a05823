#include "Fragment.h"

#include <vector>

namespace tallowmere::dashboard {

namespace {

std::vector<std::string_view> splitPairs(std::string_view fragment)
{
    std::vector<std::string_view> pairs;
    for (;;) {
        const auto amp = fragment.find('&');
        pairs.push_back(fragment.substr(0, amp));
        if (amp == std::string_view::npos) {
            break;
        }
        fragment.remove_prefix(amp + 1);
    }
    return pairs;
}

std::string_view keyOf(std::string_view pair)
{
    const auto equals = pair.find('=');
    return equals == std::string_view::npos ? std::string_view {} : pair.substr(0, equals);
}

std::string_view valueOf(std::string_view pair)
{
    return pair.substr(pair.find('=') + 1);
}

bool isRedacted(std::string_view value)
{
    if (!value.starts_with("<token:") || !value.ends_with(">") || value.size() <= 8) {
        return false;
    }
    for (const char c : value.substr(7, value.size() - 8)) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

std::string_view withoutHash(std::string_view fragment)
{
    if (fragment.starts_with('#')) {
        fragment.remove_prefix(1);
    }
    return fragment;
}

} // namespace

PageFragment parseFragment(std::string_view fragment)
{
    fragment = withoutHash(fragment);
    PageFragment result;
    if (fragment.empty()) {
        return result;
    }
    bool keyed = false;
    for (const auto pair : splitPairs(fragment)) {
        const auto key = keyOf(pair);
        if (key == "launch") {
            keyed = true;
            result.token = std::string(valueOf(pair));
        } else if (key == "target") {
            keyed = true;
            result.target = std::string(valueOf(pair));
        }
    }
    if (!keyed) {
        result.target = std::string(fragment);
    }
    return result;
}

std::string redactFragment(std::string_view fragment)
{
    fragment = withoutHash(fragment);
    std::string result;
    bool first = true;
    for (const auto pair : splitPairs(fragment)) {
        if (!first) {
            result.push_back('&');
        }
        first = false;
        const auto value = valueOf(pair);
        if (keyOf(pair) == "launch" && !isRedacted(value)) {
            result += "launch=<token:" + std::to_string(value.size()) + ">";
        } else {
            result.append(pair);
        }
    }
    return result;
}

bool validTarget(std::string_view target)
{
    if (target == "notifications" || target == "decoys") {
        return true;
    }
    constexpr std::string_view incident = "incident/";
    if (!target.starts_with(incident) || target.size() != incident.size() + 24) {
        return false;
    }
    for (const char c : target.substr(incident.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

std::string viewForTarget(const std::optional<std::string>& target)
{
    if (!target || !validTarget(*target)) {
        return "home";
    }
    return target->starts_with("incident/") ? "incident" : *target;
}

} // namespace tallowmere::dashboard
