#pragma once

#include <map>

#include "platform/ProcessEnvironment.h"

namespace tallowmere {

// Thrown by FakeProcessEnvironment::exitProcess, so a test can see how a mode ended.
struct ProcessExited {
    int status;
};

class FakeProcessEnvironment final : public ProcessEnvironment {
public:
    std::vector<std::string> argumentList{"/Applications/Tallowmere.app/Contents/MacOS/tallowmere"};
    std::map<std::string, std::string> variables;
    unsigned uid = 501;
    std::string workingDirectory = "/";

    std::vector<std::string> arguments() const override { return argumentList; }
    std::string executable;  // empty: the first argument
    std::string executablePath() const override {
        if (!executable.empty()) return executable;
        return argumentList.empty() ? std::string() : argumentList.front();
    }
    std::optional<std::string> variable(const std::string& name) const override {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    }
    void setVariable(const std::string& name, const std::string& value) override { variables[name] = value; }
    unsigned userId() const override { return uid; }
    std::string currentDirectory() const override { return workingDirectory; }

protected:
    void endProcess(int status) override { throw ProcessExited{status}; }
};

}  // namespace tallowmere
