#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/UpdateWindow.h"

namespace tallowmere {

// The update window as a person sees it: what it shows, whether it is open, and buttons the
// test presses by their label. Pressing a button that is not shown, or anything while the
// window is closed, is a test error.
class FakeUpdateWindow final : public UpdateWindow {
public:
    std::vector<UpdateWindowContent> shown;  // every stage, in order
    std::optional<double> fraction;
    std::string sizeLine;
    bool open = false;
    int presents = 0;

    void setDelegate(std::weak_ptr<UpdateWindowDelegate> delegate) override { delegate_ = std::move(delegate); }
    void show(const UpdateWindowContent& content) override {
        shown.push_back(content);
        fraction.reset();
        sizeLine.clear();
        open = true;
    }
    void setProgress(std::optional<double> value, const std::string& line) override {
        if (!open || !current().progress) throw std::logic_error("window: progress without a progress bar");
        fraction = value;
        sizeLine = line;
    }
    void present() override {
        if (open) ++presents;
    }
    void close() override { open = false; }

    const UpdateWindowContent& current() const {
        if (shown.empty()) throw std::logic_error("window: nothing was shown");
        return shown.back();
    }
    std::vector<std::string> buttonLabels() const {
        std::vector<std::string> labels;
        for (const auto& button : current().buttons) labels.push_back(button.label);
        return labels;
    }

    void press(const std::string& label) {
        if (!open) throw std::logic_error("window: pressed \"" + label + "\" while closed");
        for (const auto& button : current().buttons) {
            if (button.label == label) {
                choose(button.action);
                return;
            }
        }
        throw std::logic_error("window: no button \"" + label + "\"");
    }
    // The person closes the window with its close button.
    void closeByPerson() {
        if (!open) throw std::logic_error("window: closed while closed");
        open = false;
        choose(UpdateWindowAction::closed);
    }

private:
    void choose(UpdateWindowAction action) {
        if (auto delegate = delegate_.lock()) delegate->updateWindowDidChoose(action);
    }
    std::weak_ptr<UpdateWindowDelegate> delegate_;
};

}  // namespace tallowmere
