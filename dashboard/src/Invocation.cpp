#include "Invocation.h"

#include <optional>

namespace tallowmere::dashboard {

namespace {

Invocation usage(std::string problem)
{
    Invocation invocation;
    invocation.problem = std::move(problem);
    return invocation;
}

} // namespace

const char* usageLine()
{
    return "usage: tallowmere-dashboard --no-browser --data DIR | --native-update prepare|finish --data DIR"
           " | --migrate-mac-services --data DIR | --prepare-uninstall --data DIR | --resolve-profile";
}

Invocation parseInvocation(const std::vector<std::string>& arguments)
{
    std::optional<Invocation::Kind> mode;
    std::optional<std::string> data;
    std::string verb;
    auto setMode = [&](Invocation::Kind kind) {
        const bool first = !mode.has_value();
        mode = kind;
        return first;
    };
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--data") {
            if (data || i + 1 >= arguments.size() || arguments[i + 1].empty()) {
                return usage("--data needs one folder.");
            }
            data = arguments[++i];
        } else if (argument == "--resolve-profile") {
            if (!setMode(Invocation::Kind::resolveProfile)) {
                return usage("Only one mode at a time.");
            }
        } else if (argument == "--no-browser") {
            if (!setMode(Invocation::Kind::serve)) {
                return usage("Only one mode at a time.");
            }
        } else if (argument == "--native-update") {
            if (!setMode(Invocation::Kind::nativeUpdate)) {
                return usage("Only one mode at a time.");
            }
            if (i + 1 >= arguments.size() || (arguments[i + 1] != "prepare" && arguments[i + 1] != "finish")) {
                return usage("--native-update needs prepare or finish.");
            }
            verb = arguments[++i];
        } else if (argument == "--migrate-mac-services") {
            if (!setMode(Invocation::Kind::migrateMacServices)) {
                return usage("Only one mode at a time.");
            }
        } else if (argument == "--prepare-uninstall") {
            if (!setMode(Invocation::Kind::prepareUninstall)) {
                return usage("Only one mode at a time.");
            }
        } else {
            return usage("Unknown argument: " + argument);
        }
    }
    if (!mode) {
        return usage({});
    }
    Invocation invocation;
    invocation.kind = *mode;
    invocation.verb = verb;
    if (*mode == Invocation::Kind::resolveProfile) {
        if (data) {
            return usage("--resolve-profile takes no folder.");
        }
        return invocation;
    }
    if (!data) {
        return usage("--data DIR is required.");
    }
    invocation.dataDirectory = *data;
    return invocation;
}

} // namespace tallowmere::dashboard
