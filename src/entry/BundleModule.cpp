#include "entry/BundleModule.h"

#include <dlfcn.h>

#include "common/Paths.h"

namespace tallowmere {

void* bundleModuleSymbol(const PlatformPorts& ports, const std::string& name, const char* symbol,
                         bool reportFailure) {
    const std::string folder = parentPath(ports.process->executablePath());
    const std::string path = joinPath(joinPath(parentPath(folder), "Frameworks"), name);
    // The module stays loaded until the process ends: its threads may still run in it.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        if (!reportFailure) return nullptr;
        ports.streams->writeError("Tallowmere: cannot load " + path + ": " + (reason ? reason : "unknown error") +
                                  ". Reinstall the application.\n");
        return nullptr;
    }
    void* found = ::dlsym(module, symbol);
    if (found == nullptr && reportFailure) {
        ports.streams->writeError("Tallowmere: " + path + " has no entry point " + symbol +
                                  ". Reinstall the application.\n");
    }
    return found;
}

}  // namespace tallowmere
