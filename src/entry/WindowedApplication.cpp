#include <dlfcn.h>

#include "common/Paths.h"
#include "entry/TallowmereApp.h"
#include "platform/GuiModule.h"

namespace tallowmere {

namespace {
// The module sits in the bundle's Frameworks folder, beside the MacOS folder of the executable.
std::string guiModulePath(const PlatformPorts& ports) {
    const auto executable = ports.files->resolveSymbolicLinks("/proc/self/exe");
    const std::string folder = parentPath(executable.value_or(ports.process->arguments().at(0)));
    return joinPath(joinPath(parentPath(folder), "Frameworks"), TALLOWMERE_GUI_MODULE_NAME);
}
}  // namespace

int runWindowedApplication(const PlatformPorts& ports) {
    const std::string path = guiModulePath(ports);
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        const char* reason = ::dlerror();
        ports.streams->writeError(std::string("Tallowmere: cannot load the window module: ") +
                                  (reason ? reason : path.c_str()) + "\n");
        return 1;
    }
    auto entry = reinterpret_cast<TallowmereGuiEntry>(::dlsym(module, TALLOWMERE_GUI_ENTRY));
    if (entry == nullptr) {
        ports.streams->writeError("Tallowmere: the window module has no entry point\n");
        return 1;
    }
    // The module stays loaded until the process ends: toolkit threads may still run in it.
    return entry(&ports);
}

}  // namespace tallowmere
