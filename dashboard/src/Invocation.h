#pragma once

#include <string>
#include <vector>

namespace tallowmere::dashboard {

// What the command line asks for. Flags may come in any order; each at most once.
struct Invocation {
    enum class Kind {
        usage,              // anything not understood
        resolveProfile,     // --resolve-profile
        serve,              // --no-browser --data DIR
        nativeUpdate,       // --native-update prepare|finish --data DIR
        migrateMacServices, // --migrate-mac-services --data DIR
        prepareUninstall,   // --prepare-uninstall --data DIR
    };
    Kind kind = Kind::usage;
    std::string dataDirectory;
    std::string verb;           // "prepare" or "finish" for nativeUpdate
    std::string problem;        // for usage: what was wrong, if anything in particular
};

Invocation parseInvocation(const std::vector<std::string>& arguments);

// The usage line, without a line feed.
const char* usageLine();

} // namespace tallowmere::dashboard
