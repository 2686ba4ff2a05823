#include <gtest/gtest.h>

#include "entry/TallowmereApp.h"
#include "support/FakePlatform.h"

namespace tallowmere {
namespace {

// What the dispatch handed over to, and with which arguments and environment.
struct Handover {
    std::string mode;
    std::vector<std::string> arguments;
    std::optional<std::string> bundleVariable;
};
Handover* observed = nullptr;

std::optional<std::string> bundleVariable(const PlatformPorts& ports) {
    return ports.process->variable("TALLOWMERE_APP_BUNDLE");
}

// The command modes never return: the fakes end the "process" by throwing.
void serviceMode(const std::vector<std::string>& arguments, const PlatformPorts& ports) {
    *observed = Handover{"service", arguments, bundleVariable(ports)};
    throw ProcessExited{0};
}
void notificationMode(const std::string& operation, const PlatformPorts& ports) {
    *observed = Handover{"notification", {operation}, bundleVariable(ports)};
    throw ProcessExited{0};
}
int windowedMode(const PlatformPorts& ports) {
    *observed = Handover{"windowed", {}, bundleVariable(ports)};
    return 7;
}

Handover dispatch(FakePlatform& platform) {
    Handover handover;
    observed = &handover;
    try {
        const int status = TallowmereApp::dispatch(platform.ports(), {serviceMode, notificationMode, windowedMode});
        EXPECT_EQ(status, 7);
    } catch (const ProcessExited&) {
    }
    observed = nullptr;
    return handover;
}

struct DispatchCase {
    const char* name;
    std::vector<std::string> arguments;  // after the program path
    std::string mode;
    std::vector<std::string> handedOver;
};

TEST(EntryDispatch, PicksTheModeFromTheCommandLine) {
    const std::vector<DispatchCase> cases = {
        {"no arguments", {}, "windowed", {}},
        {"service with kind and action", {"--service-management", "agent", "enable"}, "service", {"agent", "enable"}},
        {"service flag last", {"--service-management"}, "service", {}},
        {"service wins when notification comes first",
         {"--desktop-notification", "status", "--service-management", "agent"}, "service", {"agent"}},
        {"service wins when it comes first", {"--service-management", "--desktop-notification", "status"}, "service",
         {"--desktop-notification", "status"}},
        {"notification operation", {"--desktop-notification", "deliver"}, "notification", {"deliver"}},
        {"notification ignores further arguments", {"--desktop-notification", "status", "extra", "more"},
         "notification", {"status"}},
        {"notification flag last starts the window", {"--data", "/tmp/x", "--desktop-notification"}, "windowed", {}},
        {"flag joined to a value is not a flag", {"--service-management=agent"}, "windowed", {}},
        {"flags compare case-sensitively", {"--Service-Management", "agent"}, "windowed", {}},
        {"only the first notification flag counts",
         {"--desktop-notification", "status", "--desktop-notification", "deliver"}, "notification", {"status"}},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        FakePlatform platform;
        platform.process->argumentList = {"/Applications/Tallowmere.app/Contents/MacOS/tallowmere"};
        platform.process->argumentList.insert(platform.process->argumentList.end(), item.arguments.begin(),
                                              item.arguments.end());
        const Handover handover = dispatch(platform);
        EXPECT_EQ(handover.mode, item.mode);
        EXPECT_EQ(handover.arguments, item.handedOver);
    }
}

TEST(EntryDispatch, PublishesTheBundlePathOnlyFromAnAppBundleAndNotForTheServiceMode) {
    struct Case {
        const char* name;
        std::string bundlePath;
        std::optional<std::string> inherited;
        std::vector<std::string> arguments;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"app bundle, window", "/opt/Tallowmere.app", std::nullopt, {}, "/opt/Tallowmere.app"},
        {"app bundle overrides inherited", "/opt/Tallowmere.app", "/elsewhere/Old.app", {}, "/opt/Tallowmere.app"},
        {"app bundle, notification mode", "/opt/Tallowmere.app", "/elsewhere/Old.app",
         {"--desktop-notification", "status"}, "/opt/Tallowmere.app"},
        {"bare folder keeps inherited", "/usr/local/bin", "/elsewhere/Old.app", {}, "/elsewhere/Old.app"},
        {"bare folder sets nothing", "/usr/local/bin", std::nullopt, {}, std::nullopt},
        {"extension compared exactly", "/opt/Tallowmere.APP", std::nullopt, {}, std::nullopt},
        {"service mode leaves the environment alone", "/opt/Tallowmere.app", "/elsewhere/Old.app",
         {"--service-management", "agent", "status"}, "/elsewhere/Old.app"},
        {"service mode sets nothing", "/opt/Tallowmere.app", std::nullopt, {"--service-management"}, std::nullopt},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        FakePlatform platform;
        platform.bundle->path = item.bundlePath;
        if (item.inherited) platform.process->variables["TALLOWMERE_APP_BUNDLE"] = *item.inherited;
        platform.process->argumentList = {"tallowmere"};
        platform.process->argumentList.insert(platform.process->argumentList.end(), item.arguments.begin(),
                                              item.arguments.end());
        EXPECT_EQ(dispatch(platform).bundleVariable, item.expected);
    }
}

}  // namespace
}  // namespace tallowmere
