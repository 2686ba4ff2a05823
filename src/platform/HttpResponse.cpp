#include <algorithm>
#include <cctype>

#include "platform/HttpClient.h"

namespace tallowmere {

std::optional<std::string> HttpResponse::header(const std::string& name) const {
    auto sameName = [&](const std::string& candidate) {
        return std::equal(candidate.begin(), candidate.end(), name.begin(), name.end(), [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    };
    for (const auto& [key, value] : headers) {
        if (sameName(key)) return value;
    }
    return std::nullopt;
}

}  // namespace tallowmere
