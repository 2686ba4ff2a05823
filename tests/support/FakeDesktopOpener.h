#pragma once

#include <string>
#include <vector>

#include "platform/DesktopOpener.h"

namespace tallowmere {

// Records every address handed to the desktop, in order; opens nothing.
class FakeDesktopOpener final : public DesktopOpener {
public:
    void openURI(const std::string& uri) override { opened.push_back(uri); }
    std::vector<std::string> opened;
};

}  // namespace tallowmere
