#pragma once

#include <gtk/gtk.h>

#include "platform/WindowSheets.h"

namespace tallowmere {

// Save dialogs (GtkFileChooserNative: the desktop's own through its portal where one runs) and
// alerts (GtkMessageDialog; GTK 4.8 has neither GtkFileDialog nor GtkAlertDialog) over the
// application's active window, the main window.
class WindowSheetsGtk final : public WindowSheets {
public:
    explicit WindowSheetsGtk(GtkApplication* application) : application_(application) {}

    void beginSaveSheet(const std::string& name, std::function<void(std::optional<std::string>)> completion) override;
    void beginAlertSheet(const std::string& title, const std::string& detail) override;

private:
    GtkWindow* parent() const;

    GtkApplication* application_;  // outlives every port of the windowed mode
};

}  // namespace tallowmere
