#pragma once

#include <string>

#include "platform/Port.h"

namespace tallowmere {

// The desktop's default handler for an address: the browser for an "https" address, the file
// manager for a folder's "file" address. Main thread only; a failure is not reported.
class DesktopOpener : public Port {
public:
    virtual void openURI(const std::string& uri) = 0;
};

}  // namespace tallowmere
