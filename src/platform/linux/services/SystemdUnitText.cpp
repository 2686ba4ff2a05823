#include "platform/linux/services/SystemdUnitText.h"

#include <cerrno>

namespace tallowmere {

namespace {

bool hasControlCharacter(const std::string& value) {
    for (unsigned char c : value) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

Result<std::string> quoted(const std::string& value, bool escapeDollar) {
    if (hasControlCharacter(value)) {
        return ProgramError{kPosixErrorDomain, EINVAL, "A service path cannot hold control characters: " + value};
    }
    std::string text = "\"";
    for (char c : value) {
        switch (c) {
            case '\\': text += "\\\\"; break;
            case '"': text += "\\\""; break;
            case '%': text += "%%"; break;
            case '$': text += escapeDollar ? "$$" : "$"; break;
            default: text += c;
        }
    }
    text += '"';
    return text;
}

}  // namespace

Result<std::string> quotedCommandWord(const std::string& value) { return quoted(value, true); }

Result<std::string> quotedExecutable(const std::string& path) {
    if (path.find_first_of("\"'\\") != std::string::npos) {
        return ProgramError{kPosixErrorDomain, EINVAL,
                            "systemd cannot run a program whose path holds a quote or a backslash: " + path};
    }
    // The program's path, unlike its arguments, is not subject to "$" expansion.
    return quoted(path, false);
}

Result<std::string> quotedEnvironmentAssignment(const std::string& name, const std::string& value) {
    return quoted(name + "=" + value, false);
}

Result<std::string> renderUnitTemplate(const std::string& text,
                                       const std::vector<std::pair<std::string, std::string>>& replacements) {
    std::string unit = std::string(kGeneratedUnitMarker) + "\n";
    std::string::size_type position = 0;
    while (position < text.size()) {
        const auto start = text.find('@', position);
        if (start == std::string::npos) break;
        const auto end = text.find('@', start + 1);
        if (end == std::string::npos) break;
        const std::string name = text.substr(start + 1, end - start - 1);
        const bool isPlaceholder = !name.empty() && name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos;
        if (!isPlaceholder) {
            // A lone "@" (in a description, say) is text; resume at the second one.
            unit.append(text, position, end - position);
            position = end;
            continue;
        }
        const std::string* replacement = nullptr;
        for (const auto& [key, value] : replacements) {
            if (key == name) replacement = &value;
        }
        if (replacement == nullptr) {
            return ProgramError{kPosixErrorDomain, EINVAL, "The service template names an unknown value @" + name + "@"};
        }
        unit.append(text, position, start - position);
        unit += *replacement;
        position = end + 1;
    }
    unit.append(text, position, std::string::npos);
    return unit;
}

bool isGeneratedUnit(const std::string& text) {
    const std::string marker = kGeneratedUnitMarker;
    return text.compare(0, marker.size(), marker) == 0 &&
           (text.size() == marker.size() || text[marker.size()] == '\n');
}

}  // namespace tallowmere
