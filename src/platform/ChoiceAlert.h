#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/Port.h"

namespace tallowmere {

// A checkbox shown under an alert's text.
struct AlertCheckbox {
    std::string title;
    bool enabled = true;
    bool on = false;  // its state when the alert opens
};

// A modal alert that asks the user to choose: buttons in order, the first one the default.
struct ChoiceAlertRequest {
    std::string title;
    std::string detail;
    std::vector<std::string> buttons;
    std::optional<AlertCheckbox> checkbox;
};

struct ChoiceAlertAnswer {
    // The index of the button chosen; absent when the alert was closed without one.
    std::optional<std::size_t> button;
    // The checkbox's state when the alert closed; false without a checkbox.
    bool checkboxOn = false;
};

// Alerts with a choice. Main thread only; the main loop keeps turning while one is open, as
// for every modal alert of the application.
class ChoiceAlerts : public Port {
public:
    // Shows the alert and returns once the user has answered it.
    virtual ChoiceAlertAnswer runChoiceAlert(const ChoiceAlertRequest& request) = 0;
};

}  // namespace tallowmere
