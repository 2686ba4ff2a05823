#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/linux/LinuxPorts.h"

namespace tallowmere {

namespace {

class LinuxProcessEnvironment final : public ProcessEnvironment {
public:
    LinuxProcessEnvironment(int argc, char** argv) : arguments_(argv, argv + argc) {}

    std::vector<std::string> arguments() const override { return arguments_; }

    std::optional<std::string> variable(const std::string& name) const override {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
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
};

}  // namespace

std::shared_ptr<ProcessEnvironment> makeLinuxProcessEnvironment(int argc, char** argv) {
    return std::make_shared<LinuxProcessEnvironment>(argc, argv);
}

}  // namespace tallowmere
