#pragma once

#include <cstddef>
#include <string_view>

namespace tallowmere {

// The number of user-perceived characters (extended grapheme clusters) in UTF-8 `text`, counted
// up to `stopAfter` + 1 at most: callers comparing against a limit need not walk a long text.
// Text that is not valid UTF-8 counts as longer than any limit, and so does every text that needs
// ICU when ICU cannot be loaded.
std::size_t countGraphemes(std::string_view text, std::size_t stopAfter);

// Whether `text` has at most `limit` user-perceived characters.
bool hasAtMostGraphemes(std::string_view text, std::size_t limit);

}  // namespace tallowmere
