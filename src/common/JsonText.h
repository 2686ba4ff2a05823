#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tallowmere {

// Reads `text` as one whole JSON text (RFC 8259): any top-level value, nothing but white space
// around it. Answers nothing for anything else, including text that holds a NUL byte anywhere:
// the JSON library takes NUL as the end of its input, so "{…}\0{garbage" would otherwise read as
// the valid object before it. Every reader of JSON from another process goes through here.
std::optional<nlohmann::json> parseJsonText(std::string_view text);

// The same, answering only a top-level object.
std::optional<nlohmann::json> parseJsonObject(std::string_view text);

}  // namespace tallowmere
