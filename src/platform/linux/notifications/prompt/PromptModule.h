#pragma once

// The interface of the prompt module, a small shared library holding the one GTK dialog the
// command modes may show. Loaded with dlopen, so only plain C types cross it.

extern "C" {

struct TallowmerePromptText {
    const char* title;
    const char* message;
    const char* detail;
    const char* allowLabel;
    const char* denyLabel;
};

// Shows the dialog and waits for the answer, running the default main context meanwhile.
// Answers one of the kPrompt… values.
using TallowmerePromptAsk = int (*)(const TallowmerePromptText* text);
int tallowmere_prompt_ask(const TallowmerePromptText* text);
}

inline constexpr const char* kPromptModuleName = "libtallowmere-prompt.so";
inline constexpr const char* kPromptAskSymbol = "tallowmere_prompt_ask";
inline constexpr int kPromptAllow = 1;
inline constexpr int kPromptDeny = 0;
inline constexpr int kPromptDismissed = -1;
inline constexpr int kPromptUnavailable = -2;
