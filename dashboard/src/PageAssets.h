#pragma once

#include <optional>
#include <string_view>

namespace tallowmere::dashboard {

// One file of the page, compiled into the executable from dashboard/page.
struct PageAsset {
    std::string_view path;        // as requested, e.g. "/page.js"
    std::string_view contentType;
    std::string_view body;
};

std::optional<PageAsset> findPageAsset(std::string_view path);

} // namespace tallowmere::dashboard
