#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/LinuxPorts.h"

namespace tallowmere {

namespace {

// The desktop's start-up id and activation token: the toolkit takes them out of the environment
// as soon as its library is loaded, so that no child inherits them, before a later launch has
// had the chance to hand them to the running window. They are kept as the process began.
constexpr const char* kLaunchVariables[] = {"DESKTOP_STARTUP_ID", "XDG_ACTIVATION_TOKEN"};

class LinuxProcessEnvironment final : public ProcessEnvironment {
public:
    LinuxProcessEnvironment(int argc, char** argv) : arguments_(argv, argv + argc) {
        for (const char* name : kLaunchVariables) {
            if (const char* value = std::getenv(name)) launchValues_.emplace_back(name, value);
        }
    }

    std::vector<std::string> arguments() const override { return arguments_; }

    std::optional<std::string> variable(const std::string& name) const override {
        const char* value = std::getenv(name.c_str());
        if (value != nullptr) return std::string(value);
        for (const auto& [launchName, launchValue] : launchValues_) {
            if (launchName == name) return launchValue;
        }
        return std::nullopt;
    }

    void setVariable(const std::string& name, const std::string& value) override {
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    std::string executablePath() const override {
        char* resolved = ::realpath("/proc/self/exe", nullptr);
        if (resolved == nullptr) return arguments_.empty() ? std::string() : arguments_.front();
        std::string path(resolved);
        std::free(resolved);
        return path;
    }

    unsigned userId() const override { return ::getuid(); }

    std::string currentDirectory() const override {
        std::vector<char> buffer(4096);
        while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
            if (errno != ERANGE) return "/";
            buffer.resize(buffer.size() * 2);
        }
        return buffer.data();
    }

protected:
    void endProcess(int status) override {
        std::fflush(nullptr);
        // Worker threads may still hold our objects: end without running static destructors.
        ::_exit(status);
    }

private:
    std::vector<std::string> arguments_;
    std::vector<std::pair<std::string, std::string>> launchValues_;
};

}  // namespace

std::shared_ptr<ProcessEnvironment> makeLinuxProcessEnvironment(int argc, char** argv) {
    return std::make_shared<LinuxProcessEnvironment>(argc, argv);
}

}  // namespace tallowmere
