#include "platform/linux/gui/WindowFrameStore.h"

#include <charconv>
#include <sstream>
#include <vector>

namespace tallowmere {

namespace {
constexpr const char* kDomain = "app.tallowmere.desktop";
// Larger than any screen: a value beyond it is damage, not a size.
constexpr int kLargestSide = 100000;

std::optional<int> side(const std::string& text) {
    int value = 0;
    const char* end = text.data() + text.size();
    const auto [rest, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || rest != end || value <= 0 || value > kLargestSide) return std::nullopt;
    return value;
}
}  // namespace

WindowFrameStore::WindowFrameStore(std::shared_ptr<UserDefaults> defaults, std::string autosaveName)
    : defaults_(std::move(defaults)), autosaveName_(std::move(autosaveName)) {}

std::string WindowFrameStore::key() const {
    return "window-frame " + autosaveName_;
}

std::optional<WindowFrame> WindowFrameStore::load() const {
    if (!defaults_ || autosaveName_.empty()) return std::nullopt;
    const auto text = defaults_->string(kDomain, key());
    if (!text) return std::nullopt;
    return parse(*text);
}

void WindowFrameStore::save(const WindowFrame& frame) {
    if (!defaults_ || autosaveName_.empty()) return;
    if (lastSaved_ && lastSaved_->width == frame.width && lastSaved_->height == frame.height &&
        lastSaved_->maximized == frame.maximized) {
        return;
    }
    // A failed write keeps the old value; the window works the same without it.
    if (defaults_->setString(kDomain, key(), format(frame)).ok()) lastSaved_ = frame;
}

std::string WindowFrameStore::format(const WindowFrame& frame) {
    std::string text = std::to_string(frame.width) + " " + std::to_string(frame.height);
    if (frame.maximized) text += " maximized";
    return text;
}

std::optional<WindowFrame> WindowFrameStore::parse(const std::string& text) {
    std::vector<std::string> words;
    std::istringstream stream(text);
    for (std::string word; stream >> word;) words.push_back(word);
    if (words.size() != 2 && !(words.size() == 3 && words[2] == "maximized")) return std::nullopt;
    const auto width = side(words[0]);
    const auto height = side(words[1]);
    if (!width || !height) return std::nullopt;
    return WindowFrame{*width, *height, words.size() == 3};
}

}  // namespace tallowmere
