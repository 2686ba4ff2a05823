#include "notifications/GraphemeCount.h"

#include <dlfcn.h>

#include <algorithm>
#include <limits>
#include <optional>

#include <unicode/ubrk.h>
#include <unicode/utext.h>
#include <unicode/uvernum.h>

namespace tallowmere {

namespace {

// The number of code points in `text`, or nothing when it is not valid UTF-8 (overlong forms,
// surrogates and values beyond U+10FFFF included).
std::optional<std::size_t> countCodePoints(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            length = 1;
            value = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            value = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            value = lead & 0x07u;
        } else {
            return std::nullopt;
        }
        if (i + length > text.size()) return std::nullopt;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return std::nullopt;
            value = (value << 6) | (next & 0x3Fu);
        }
        if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (length == 4 && (value < 0x10000 || value > 0x10FFFF))) {
            return std::nullopt;
        }
        i += length;
        ++count;
    }
    return count;
}

#define TALLOWMERE_STRINGIFY_(x) #x
#define TALLOWMERE_STRINGIFY(x) TALLOWMERE_STRINGIFY_(x)
// ICU renames its functions by version (ubrk_open becomes ubrk_open_72); expanding the name first
// gives the symbol of the version the headers describe.
#define TALLOWMERE_ICU_SYMBOL(name) TALLOWMERE_STRINGIFY(name)

// ICU's character break iterator, loaded on first use. Linking ICU would cost every start of
// the executable a few milliseconds, and most texts never need it (see hasAtMostGraphemes).
struct CharacterBreaks {
    decltype(&utext_openUTF8) openText = nullptr;
    decltype(&utext_close) closeText = nullptr;
    decltype(&ubrk_open) open = nullptr;
    decltype(&ubrk_setUText) setText = nullptr;
    decltype(&ubrk_next) next = nullptr;
    decltype(&ubrk_close) close = nullptr;

    static const CharacterBreaks* load() {
        static const std::optional<CharacterBreaks> loaded = []() -> std::optional<CharacterBreaks> {
            void* library = ::dlopen("libicuuc.so." TALLOWMERE_STRINGIFY(U_ICU_VERSION_MAJOR_NUM), RTLD_NOW | RTLD_LOCAL);
            if (library == nullptr) return std::nullopt;
            CharacterBreaks breaks;
            breaks.openText = reinterpret_cast<decltype(&utext_openUTF8)>(::dlsym(library, TALLOWMERE_ICU_SYMBOL(utext_openUTF8)));
            breaks.closeText = reinterpret_cast<decltype(&utext_close)>(::dlsym(library, TALLOWMERE_ICU_SYMBOL(utext_close)));
            breaks.open = reinterpret_cast<decltype(&ubrk_open)>(::dlsym(library, TALLOWMERE_ICU_SYMBOL(ubrk_open)));
            breaks.setText = reinterpret_cast<decltype(&ubrk_setUText)>(::dlsym(library, TALLOWMERE_ICU_SYMBOL(ubrk_setUText)));
            breaks.next = reinterpret_cast<decltype(&ubrk_next)>(::dlsym(library, TALLOWMERE_ICU_SYMBOL(ubrk_next)));
            breaks.close = reinterpret_cast<decltype(&ubrk_close)>(::dlsym(library, TALLOWMERE_ICU_SYMBOL(ubrk_close)));
            if (!breaks.openText || !breaks.closeText || !breaks.open || !breaks.setText || !breaks.next || !breaks.close) {
                return std::nullopt;
            }
            return breaks;
        }();
        return loaded ? &*loaded : nullptr;
    }
};

// Graphemes of valid UTF-8, counted up to `tooMany`; absent when ICU is not there.
std::optional<std::size_t> countWithIcu(std::string_view text, std::size_t tooMany) {
    const auto* icu = CharacterBreaks::load();
    if (icu == nullptr) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = icu->openText(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    UBreakIterator* breaks = icu->open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_SUCCESS(status)) icu->setText(breaks, utext, &status);
    std::optional<std::size_t> count;
    if (U_SUCCESS(status)) {
        count = 0;
        while (icu->next(breaks) != UBRK_DONE) {
            if (++*count >= tooMany) break;
        }
    }
    if (breaks != nullptr) icu->close(breaks);
    if (utext != nullptr) icu->closeText(utext);
    return count;
}

}  // namespace

std::size_t countGraphemes(std::string_view text, std::size_t stopAfter) {
    const std::size_t tooMany = stopAfter == std::numeric_limits<std::size_t>::max() ? stopAfter : stopAfter + 1;
    const auto codePoints = countCodePoints(text);
    if (!codePoints || text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return tooMany;
    // Plain ASCII without carriage returns: every byte is one character.
    if (*codePoints == text.size() && text.find('\r') == std::string_view::npos) return std::min(*codePoints, tooMany);
    return countWithIcu(text, tooMany).value_or(tooMany);
}

bool hasAtMostGraphemes(std::string_view text, std::size_t limit) {
    const auto codePoints = countCodePoints(text);
    if (!codePoints) return false;
    // A character holds at least one code point, so few code points settle it without ICU.
    if (*codePoints <= limit) return true;
    return countGraphemes(text, limit) <= limit;
}

}  // namespace tallowmere
