#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/UserDefaults.h"

namespace tallowmere {

// A window's remembered size, as the user left it.
struct WindowFrame {
    int width = 0;
    int height = 0;
    bool maximized = false;
};

// Keeps window frames in the application's user defaults under the window's autosave name.
class WindowFrameStore {
public:
    WindowFrameStore(std::shared_ptr<UserDefaults> defaults, std::string autosaveName);

    // The remembered frame; absent when there is none or it cannot be read.
    std::optional<WindowFrame> load() const;
    void save(const WindowFrame& frame);

    // "1280 850" or "1280 850 maximized"; sizes must be positive.
    static std::string format(const WindowFrame& frame);
    static std::optional<WindowFrame> parse(const std::string& text);

private:
    std::string key() const;

    std::shared_ptr<UserDefaults> defaults_;
    std::string autosaveName_;
    std::optional<WindowFrame> lastSaved_;
};

}  // namespace tallowmere
