#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Port.h"

namespace tallowmere {

// Dialogs attached to the main window that do not hold up their caller. Main thread only.
class WindowSheets : public Port {
public:
    // A fresh save dialog with `name` in its name field and nothing else configured. The
    // completion runs once, on the main thread: with the chosen file's path, or with none
    // when the user cancelled.
    virtual void beginSaveSheet(const std::string& name, std::function<void(std::optional<std::string>)> completion) = 0;
    // An alert with a title, a detail and one default button that closes it; returns at once.
    virtual void beginAlertSheet(const std::string& title, const std::string& detail) = 0;
};

}  // namespace tallowmere
