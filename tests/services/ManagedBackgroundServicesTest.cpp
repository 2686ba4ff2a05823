#include "services/ManagedBackgroundServices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "support/FakeServiceManager.h"

namespace tallowmere {
namespace {

using Strings = std::vector<std::string>;
constexpr double kShortTimeout = 0.05;

const ProgramError kRefused{"SMAppServiceErrorDomain", 1, "Operation not permitted"};

TEST(ManagedService, MapsEachKindToItsDefinition) {
    FakeServiceManager manager;
    auto agent = managedService(manager, "agent");
    ASSERT_TRUE(agent);
    EXPECT_EQ(agent->get(), manager.agent.get());
    auto daemon = managedService(manager, "daemon");
    ASSERT_TRUE(daemon);
    EXPECT_EQ(daemon->get(), manager.daemon.get());
    EXPECT_EQ(manager.requestedDefinitions, (Strings{"app.tallowmere.service.plist", "app.tallowmere.binding.plist"}));
}

TEST(ManagedService, RejectsAnyOtherKindExactly) {
    for (const std::string kind : {"Agent", "DAEMON", "", "agent ", "agents", "binding"}) {
        FakeServiceManager manager;
        auto service = managedService(manager, kind);
        ASSERT_FALSE(service) << kind;
        EXPECT_EQ(service.error(), programError(1, "Unknown background service")) << kind;
        EXPECT_TRUE(manager.requestedDefinitions.empty()) << kind;
    }
}

struct EnableCase {
    const char* name;
    ServiceStatus initial;
    std::optional<std::string> previousVersion;
    Strings expectedChanges;
    ServiceStatus expectedFinal;
};

TEST(ChangeManagedService, EnableAndStartRegisterByStatusAndRecordedVersion) {
    const std::vector<EnableCase> cases = {
        {"enabled, same version", ServiceStatus::enabled, "42", {}, ServiceStatus::enabled},
        {"enabled, no version", ServiceStatus::enabled, std::nullopt, {"unregister", "register"}, ServiceStatus::enabled},
        {"enabled, other version", ServiceStatus::enabled, "41", {"unregister", "register"}, ServiceStatus::enabled},
        {"enabled, version with a trailing blank", ServiceStatus::enabled, "42 ", {"unregister", "register"},
         ServiceStatus::enabled},
        {"not registered", ServiceStatus::notRegistered, "42", {"register"}, ServiceStatus::enabled},
        {"not registered, no version", ServiceStatus::notRegistered, std::nullopt, {"register"}, ServiceStatus::enabled},
        {"not found", ServiceStatus::notFound, std::nullopt, {"register"}, ServiceStatus::enabled},
        {"requires approval", ServiceStatus::requiresApproval, std::nullopt, {}, ServiceStatus::requiresApproval},
        {"requires approval, other version", ServiceStatus::requiresApproval, "7", {}, ServiceStatus::requiresApproval},
    };
    for (const std::string action : {"enable", "start"}) {
        for (const auto& c : cases) {
            FakeManagedService service(c.initial);
            const Status result = changeManagedService(service, action, c.previousVersion, "42", kShortTimeout);
            EXPECT_TRUE(result) << action << ": " << c.name;
            EXPECT_EQ(service.changes(), c.expectedChanges) << action << ": " << c.name;
            EXPECT_EQ(service.status(), c.expectedFinal) << action << ": " << c.name;
        }
    }
}

TEST(ChangeManagedService, RefusedRegistrationCountsAsDoneOnlyWhenApprovalIsPending) {
    struct Case {
        ServiceStatus afterFailure;
        bool succeeds;
    };
    for (const Case c : {Case{ServiceStatus::requiresApproval, true}, Case{ServiceStatus::notRegistered, false},
                         Case{ServiceStatus::notFound, false}, Case{ServiceStatus::enabled, false}}) {
        FakeManagedService service(ServiceStatus::notRegistered);
        service.registerFailure = kRefused;
        service.statusAfterFailedRegister = c.afterFailure;
        const Status result = changeManagedService(service, "enable", std::nullopt, "42", kShortTimeout);
        EXPECT_EQ(result.ok(), c.succeeds) << serviceStatusName(c.afterFailure);
        if (!c.succeeds) {
            EXPECT_EQ(result.error(), kRefused) << "the system’s error is passed on unchanged";
        }
    }
}

TEST(ChangeManagedService, FailedUnregistrationStopsBeforeRegistering) {
    FakeManagedService service(ServiceStatus::enabled);
    service.unregisterFailure = kRefused;
    const Status result = changeManagedService(service, "start", "41", "42", kShortTimeout);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kRefused);
    EXPECT_EQ(service.changes(), (Strings{"unregister"}));
}

TEST(ChangeManagedService, DisableUnregistersAndStatusChangesNothing) {
    FakeManagedService enabled(ServiceStatus::enabled);
    EXPECT_TRUE(changeManagedService(enabled, "disable", "42", "42", kShortTimeout));
    EXPECT_EQ(enabled.changes(), (Strings{"unregister"}));
    EXPECT_EQ(enabled.status(), ServiceStatus::notRegistered);

    FakeManagedService idle(ServiceStatus::notRegistered);
    EXPECT_TRUE(changeManagedService(idle, "disable", std::nullopt, "42", kShortTimeout));
    EXPECT_TRUE(idle.changes().empty()) << "nothing to unregister, so the system is not asked";

    for (ServiceStatus status : {ServiceStatus::notRegistered, ServiceStatus::enabled, ServiceStatus::requiresApproval,
                                 ServiceStatus::notFound}) {
        FakeManagedService service(status);
        EXPECT_TRUE(changeManagedService(service, "status", std::nullopt, "42", kShortTimeout));
        EXPECT_TRUE(service.changes().empty());
    }
}

TEST(ChangeManagedService, RejectsUnknownActionsExactly) {
    for (const std::string action : {"Enable", "START", "", "restart", "settings", "disable "}) {
        FakeManagedService service(ServiceStatus::enabled);
        const Status result = changeManagedService(service, action, std::nullopt, "42", kShortTimeout);
        ASSERT_FALSE(result) << action;
        EXPECT_EQ(result.error(), programError(3, "Unknown service action")) << action;
        EXPECT_TRUE(service.changes().empty()) << action;
    }
}

TEST(UnregisterManagedService, SucceedsWhenTheHandlerReportsSuccessOnAnyThread) {
    for (auto completion : {FakeManagedService::Completion::immediately, FakeManagedService::Completion::onOtherThread}) {
        FakeManagedService service(ServiceStatus::enabled);
        service.completion = completion;
        EXPECT_TRUE(unregisterManagedService(service, 30));
        EXPECT_EQ(service.changes(), (Strings{"unregister"}));
    }
    FakeManagedService service(ServiceStatus::enabled);
    service.completion = FakeManagedService::Completion::onOtherThread;
    ASSERT_TRUE(unregisterManagedService(service, 30));
    EXPECT_NE(service.completionThread, std::this_thread::get_id());
}

TEST(UnregisterManagedService, ANeverCalledHandlerFailsWithCode4AtTheDeadline) {
    FakeManagedService service(ServiceStatus::enabled);
    service.completion = FakeManagedService::Completion::never;
    const Status result = unregisterManagedService(service, kShortTimeout);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              programError(4, "systemd has not finished stopping the background service. Wait a moment and retry."));

    // The system may still answer after the waiter gave up; the shared result takes it safely.
    ASSERT_TRUE(service.pendingCompletion);
    service.pendingCompletion(std::nullopt);
    service.pendingCompletion(kRefused);
}

TEST(UnregisterManagedService, ATimeOutThatIsNotAPositiveNumberDoesNotWait) {
    for (double timeout : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
        FakeManagedService service(ServiceStatus::enabled);
        service.completion = FakeManagedService::Completion::never;
        const Status result = unregisterManagedService(service, timeout);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, 4);
    }
    FakeManagedService answered(ServiceStatus::enabled);
    EXPECT_TRUE(unregisterManagedService(answered, 0.0)) << "an answer already given counts at the deadline";
}

TEST(UnregisterManagedService, AHandlerWithoutErrorWhileStillRegisteredIsCode5) {
    for (ServiceStatus remaining : {ServiceStatus::enabled, ServiceStatus::notFound}) {
        FakeManagedService service(ServiceStatus::enabled);
        service.statusAfterUnregister = remaining;
        const Status result = unregisterManagedService(service, 30);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  programError(5, "systemd still reports a background registration. Wait a moment and retry."));
    }
}

// Requiring approval once the registration is gone is the user's own "off" (a mask): it stays,
// and it is no failure of the unregistration.
TEST(UnregisterManagedService, TheUsersOwnOffIsNoRegistrationLeft) {
    FakeManagedService service(ServiceStatus::requiresApproval);
    service.statusAfterUnregister = ServiceStatus::requiresApproval;
    EXPECT_TRUE(unregisterManagedService(service, 30));
    EXPECT_EQ(service.status(), ServiceStatus::requiresApproval);
}

TEST(UnregisterManagedService, PassesTheSystemsErrorOn) {
    FakeManagedService service(ServiceStatus::requiresApproval);
    service.completion = FakeManagedService::Completion::onOtherThread;
    service.unregisterFailure = kRefused;
    const Status result = unregisterManagedService(service, 30);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kRefused);
}

TEST(ServiceStatusName, NamesEveryStatus) {
    const std::vector<std::pair<int, std::string>> names = {
        {0, "not-registered"}, {1, "enabled"}, {2, "requires-approval"}, {3, "not-found"}, {4, "unknown"}, {-1, "unknown"},
    };
    for (const auto& [value, name] : names) EXPECT_EQ(serviceStatusName(static_cast<ServiceStatus>(value)), name);
}

}  // namespace
}  // namespace tallowmere
