#include "common/JsonText.h"

namespace tallowmere {

std::optional<nlohmann::json> parseJsonText(std::string_view text) {
    // A NUL byte is never part of JSON text: not white space, and not allowed unescaped in a string.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> parseJsonObject(std::string_view text) {
    auto value = parseJsonText(text);
    if (!value || !value->is_object()) return std::nullopt;
    return value;
}

}  // namespace tallowmere
