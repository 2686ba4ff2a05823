#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/DesktopOpener.h"

namespace tallowmere {

// Opens addresses with the desktop's default handler, on behalf of the application's active
// window: through the OpenURI portal where one runs (so a sandbox or the desktop may ask the
// user), otherwise through the handler registered for the address's type.
class DesktopOpenerGtk final : public DesktopOpener {
public:
    explicit DesktopOpenerGtk(GtkApplication* application) : application_(application) {}

    void openURI(const std::string& uri) override;

private:
    GtkApplication* application_;  // outlives every port of the windowed mode
};

}  // namespace tallowmere
