#include "Bundle.h"

#include <plist/plist.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace tallowmere::dashboard {

namespace {

std::optional<std::filesystem::path> environmentBundle()
{
    const char* value = std::getenv("TALLOWMERE_APP_BUNDLE");
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

std::optional<std::filesystem::path> bundleOfExecutable()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    const auto macos = executable.parent_path();
    const auto contents = macos.parent_path();
    const auto bundle = contents.parent_path();
    if (macos.filename() == "MacOS" && contents.filename() == "Contents" && bundle.extension() == ".app") {
        return bundle;
    }
    return std::nullopt;
}

std::optional<std::string> bundleVersionText(const std::filesystem::path& bundle)
{
    std::ifstream file(bundle / "Contents" / "Info.plist", std::ios::binary);
    if (!file) {
        return std::nullopt;
    }
    const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (data.empty() || data.size() > (1u << 20)) {
        return std::nullopt;
    }
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT) {
        return std::nullopt;
    }
    plist_t item = plist_dict_get_item(root, "CFBundleVersion");
    if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) {
        return std::nullopt;
    }
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    if (text == nullptr) {
        return std::nullopt;
    }
    return std::string(text, static_cast<std::size_t>(length));
}

} // namespace

std::optional<std::filesystem::path> ownBundle()
{
    if (auto bundle = bundleOfExecutable()) {
        return bundle;
    }
    return environmentBundle();
}

std::optional<std::filesystem::path> shellBundle()
{
    if (auto bundle = environmentBundle()) {
        return bundle;
    }
    return bundleOfExecutable();
}

nlohmann::json bundleBuild(const std::optional<std::filesystem::path>& bundle)
{
    if (!bundle) {
        return nullptr;
    }
    const auto text = bundleVersionText(*bundle);
    if (!text) {
        return nullptr;
    }
    // Same reading as the shell's: an optional sign, then digits only.
    std::string_view digits(*text);
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    bool plain = !digits.empty();
    for (const char c : digits) {
        plain = plain && c >= '0' && c <= '9';
    }
    std::int64_t value = 0;
    if (plain) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            return negative ? -value : value;
        }
    }
    return *text;
}

} // namespace tallowmere::dashboard
