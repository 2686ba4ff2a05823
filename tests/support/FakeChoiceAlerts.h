#pragma once

#include <deque>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/ChoiceAlert.h"

namespace tallowmere {

// Answers choice alerts from a script, in order, and records what was asked. Strict as a person
// at the screen: the answer names a button the alert has, a disabled checkbox cannot be ticked,
// and an alert nobody scripted an answer for is a fault of the test.
class FakeChoiceAlerts final : public ChoiceAlerts {
public:
    struct Scripted {
        std::optional<std::size_t> button;  // absent: the alert is closed without a button
        bool tickCheckbox = false;          // the user clicks the checkbox (if it can be clicked)
        // Runs while the alert is open, before it is answered (the application may begin to end).
        std::function<void()> meanwhile;
    };

    std::vector<ChoiceAlertRequest> shown;
    std::deque<Scripted> answers;

    void answer(std::optional<std::size_t> button, bool tickCheckbox = false, std::function<void()> meanwhile = {}) {
        answers.push_back({button, tickCheckbox, std::move(meanwhile)});
    }

    ChoiceAlertAnswer runChoiceAlert(const ChoiceAlertRequest& request) override {
        shown.push_back(request);
        if (answers.empty()) throw std::logic_error("an alert was shown that the test did not expect: " + request.title);
        auto next = std::move(answers.front());
        answers.pop_front();
        if (next.meanwhile) next.meanwhile();
        if (next.button && *next.button >= request.buttons.size()) throw std::logic_error("no such button");
        ChoiceAlertAnswer result;
        result.button = next.button;
        if (request.checkbox) {
            result.checkboxOn = request.checkbox->on;
            if (next.tickCheckbox && request.checkbox->enabled) result.checkboxOn = !result.checkboxOn;
        }
        return result;
    }
};

}  // namespace tallowmere
