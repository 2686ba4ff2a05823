#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/WindowSheets.h"

namespace tallowmere {

// Records every sheet; the test ends save sheets as the user would, in any order.
class FakeWindowSheets final : public WindowSheets {
public:
    struct SaveSheet {
        std::string name;
        std::function<void(std::optional<std::string>)> completion;
        bool ended = false;
    };
    struct AlertSheet {
        std::string title;
        std::string detail;
    };

    void beginSaveSheet(const std::string& name, std::function<void(std::optional<std::string>)> completion) override {
        saveSheets.push_back({name, std::move(completion), false});
    }
    void beginAlertSheet(const std::string& title, const std::string& detail) override {
        alertSheets.push_back({title, detail});
    }

    // Ends save sheet `index` with `path` (none: Cancel). A sheet ends once, as a real one does.
    void endSaveSheet(std::size_t index, std::optional<std::string> path) {
        auto& sheet = saveSheets.at(index);
        if (sheet.ended) throw std::logic_error("this save sheet has already ended");
        sheet.ended = true;
        sheet.completion(std::move(path));
    }

    std::vector<SaveSheet> saveSheets;
    std::vector<AlertSheet> alertSheets;
};

}  // namespace tallowmere
