#pragma once

#include <string>

#include "platform/PlatformPorts.h"

namespace tallowmere {

// Looks up `symbol` in the module `name` of the bundle's Frameworks folder (beside the MacOS
// folder that holds this executable), loading it once. On failure, says why on standard error
// and answers null; quietly with `reportFailure` false, for callers that answer it themselves.
void* bundleModuleSymbol(const PlatformPorts& ports, const std::string& name, const char* symbol,
                         bool reportFailure = true);

}  // namespace tallowmere
