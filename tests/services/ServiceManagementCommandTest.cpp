#include "services/ServiceManagementCommand.h"

#include <gtest/gtest.h>

#include "support/FakePlatform.h"
#include "support/FakeServiceManager.h"

namespace tallowmere {
namespace {

using Strings = std::vector<std::string>;
const std::string kDomain = "app.tallowmere.desktop";
const std::string kAgentRecord = "managed-service-version-agent";
const std::string kDaemonRecord = "managed-service-version-daemon";
const ProgramError kRefused{"SMAppServiceErrorDomain", 1, "Operation not permitted"};

class ServiceManagementCommandTest : public ::testing::Test {
protected:
    // Runs the mode and answers its exit status.
    int run(const Strings& arguments) {
        try {
            runServiceManagement(arguments, platform.ports(), services, 0.05);
        } catch (const ProcessExited& exited) {
            return exited.status;
        }
        ADD_FAILURE() << "the mode returned instead of ending the process";
        return -1;
    }
    std::optional<std::string> record(const std::string& key) const { return platform.defaults->string(kDomain, key); }
    void setRecord(const std::string& key, const std::string& value) { platform.defaults->domains[kDomain][key] = value; }

    void expectFailure(int status, const std::string& line) {
        EXPECT_EQ(status, 1);
        EXPECT_EQ(platform.streams->error, line + "\n");
        EXPECT_EQ(platform.streams->output, "") << "nothing on standard output on failure";
    }
    void expectStatus(int status, const std::string& json) {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(platform.streams->output, json);
        EXPECT_EQ(platform.streams->error, "");
    }

    FakePlatform platform;
    FakeServiceManager services;
};

TEST_F(ServiceManagementCommandTest, AnyArgumentCountButTwoIsCode2) {
    for (const Strings& arguments : {Strings{}, Strings{"agent"}, Strings{"agent", "status", "extra"}}) {
        FakePlatform fresh;
        platform.streams = fresh.streams;
        expectFailure(run(arguments), "Tallowmere (2): Native background services require systemd");
    }
    EXPECT_TRUE(services.requestedDefinitions.empty());
}

TEST_F(ServiceManagementCommandTest, UnknownKindFailsBeforeAnythingElseEvenForSettings) {
    for (const std::string kind : {"Agent", "helper"}) {
        platform.streams->error.clear();
        expectFailure(run({kind, "settings"}), "Tallowmere (1): Unknown background service");
    }
    EXPECT_EQ(services.settingsOpened, 0);
    EXPECT_EQ(platform.defaults->writes, 0);
}

TEST_F(ServiceManagementCommandTest, UnknownActionIsCode3AndLeavesTheRecord) {
    setRecord(kAgentRecord, "41");
    services.agent->setStatus(ServiceStatus::enabled);
    expectFailure(run({"agent", "Enable"}), "Tallowmere (3): Unknown service action");
    EXPECT_EQ(record(kAgentRecord), "41");
    EXPECT_TRUE(services.agent->changes().empty());
}

TEST_F(ServiceManagementCommandTest, EnableRegistersRecordsTheVersionAndPrintsTheStatus) {
    expectStatus(run({"daemon", "enable"}), R"({"status":"enabled"})");
    EXPECT_EQ(record(kDaemonRecord), "42");
    EXPECT_EQ(services.daemon->changes(), (Strings{"register"}));
    EXPECT_FALSE(record(kAgentRecord));
    EXPECT_TRUE(services.startedLabels.empty());
}

TEST_F(ServiceManagementCommandTest, EnableOfAServiceEnabledByThisVersionChangesNothing) {
    setRecord(kAgentRecord, "42");
    services.agent->setStatus(ServiceStatus::enabled);
    expectStatus(run({"agent", "enable"}), R"({"status":"enabled"})");
    EXPECT_TRUE(services.agent->changes().empty());
}

TEST_F(ServiceManagementCommandTest, EnableAfterAnUpdateRegistersAgain) {
    setRecord(kAgentRecord, "41");
    services.agent->setStatus(ServiceStatus::enabled);
    expectStatus(run({"agent", "enable"}), R"({"status":"enabled"})");
    EXPECT_EQ(services.agent->changes(), (Strings{"unregister", "register"}));
    EXPECT_EQ(record(kAgentRecord), "42");
}

TEST_F(ServiceManagementCommandTest, StartRunsTheAgentOnlyWhenItEndsEnabled) {
    expectStatus(run({"agent", "start"}), R"({"status":"enabled"})");
    EXPECT_EQ(services.startedLabels, (Strings{"app.tallowmere.service"}));
    EXPECT_EQ(record(kAgentRecord), "42");
}

TEST_F(ServiceManagementCommandTest, StartOfAnAgentThatNeedsApprovalRecordsButDoesNotStart) {
    services.agent->setStatus(ServiceStatus::requiresApproval);
    expectStatus(run({"agent", "start"}), R"({"status":"requires-approval"})");
    EXPECT_TRUE(services.startedLabels.empty());
    EXPECT_EQ(record(kAgentRecord), "42");
}

TEST_F(ServiceManagementCommandTest, StartOfTheDaemonNeverStartsAnything) {
    expectStatus(run({"daemon", "start"}), R"({"status":"enabled"})");
    EXPECT_TRUE(services.startedLabels.empty());
}

TEST_F(ServiceManagementCommandTest, AFailedStartIsCode6WithTheRecordAlreadyWritten) {
    for (ChildExit exit : {ChildExit{true, 1}, ChildExit{true, 5}, ChildExit{false, 9}}) {
        FakePlatform fresh;
        platform = fresh;
        services.startResult = exit;
        expectFailure(run({"agent", "start"}),
                      "Tallowmere (6): systemd could not start the monitoring agent. Check Background Apps permission.");
        EXPECT_EQ(record(kAgentRecord), "42");
    }
}

TEST_F(ServiceManagementCommandTest, AStartToolThatCannotRunGivesTheSystemsError) {
    services.startResult = ProgramError{"posix", 2, "No such file or directory"};
    expectFailure(run({"agent", "start"}), "posix (2): No such file or directory");
    EXPECT_EQ(record(kAgentRecord), "42");
}

TEST_F(ServiceManagementCommandTest, ARefusedRegistrationIsReportedAndNotRecorded) {
    services.agent->registerFailure = kRefused;
    expectFailure(run({"agent", "start"}), "SMAppServiceErrorDomain (1): Operation not permitted");
    EXPECT_FALSE(record(kAgentRecord));
    EXPECT_TRUE(services.startedLabels.empty());
}

TEST_F(ServiceManagementCommandTest, DisableRemovesTheRecordOnlyWhenItSucceeds) {
    setRecord(kAgentRecord, "42");
    setRecord(kDaemonRecord, "42");
    services.agent->setStatus(ServiceStatus::enabled);
    expectStatus(run({"agent", "disable"}), R"({"status":"not-registered"})");
    EXPECT_FALSE(record(kAgentRecord));
    EXPECT_EQ(record(kDaemonRecord), "42");

    platform.streams->output.clear();
    services.daemon->setStatus(ServiceStatus::enabled);
    services.daemon->completion = FakeManagedService::Completion::never;
    expectFailure(run({"daemon", "disable"}),
                  "Tallowmere (4): systemd has not finished stopping the background service. Wait a moment and retry.");
    EXPECT_EQ(record(kDaemonRecord), "42");
}

TEST_F(ServiceManagementCommandTest, StatusAndSettingsReportWithoutChangingAnything) {
    setRecord(kAgentRecord, "40");
    services.agent->setStatus(ServiceStatus::requiresApproval);
    expectStatus(run({"agent", "status"}), R"({"status":"requires-approval"})");
    EXPECT_EQ(services.settingsOpened, 0);

    platform.streams->output.clear();
    services.agent->setStatus(ServiceStatus::notFound);
    expectStatus(run({"agent", "settings"}), R"({"status":"not-found"})");
    EXPECT_EQ(services.settingsOpened, 1);

    EXPECT_EQ(platform.defaults->writes, 0);
    EXPECT_EQ(record(kAgentRecord), "40");
    EXPECT_TRUE(services.agent->changes().empty());
}

TEST_F(ServiceManagementCommandTest, AStatusOutsideTheKnownOnesIsUnknown) {
    services.daemon->setStatus(static_cast<ServiceStatus>(9));
    expectStatus(run({"daemon", "status"}), R"({"status":"unknown"})");
}

TEST_F(ServiceManagementCommandTest, ABundleWithoutAVersionRecordsUnknown) {
    platform.bundle->info.erase("CFBundleVersion");
    expectStatus(run({"agent", "enable"}), R"({"status":"enabled"})");
    EXPECT_EQ(record(kAgentRecord), "unknown");

    platform.streams->output.clear();
    expectStatus(run({"agent", "enable"}), R"({"status":"enabled"})");
    EXPECT_EQ(services.agent->changes(), (Strings{"register"})) << "the second enable is a no-op";
}

TEST_F(ServiceManagementCommandTest, AnUnreadableStoreHoldsNoRecordAndIsNeverWritten) {
    setRecord(kAgentRecord, "42");
    platform.defaults->unreadable = true;
    services.agent->setStatus(ServiceStatus::enabled);
    expectStatus(run({"agent", "enable"}), R"({"status":"enabled"})");
    EXPECT_EQ(services.agent->changes(), (Strings{"unregister", "register"}));

    platform.streams->output.clear();
    expectStatus(run({"agent", "disable"}), R"({"status":"not-registered"})");

    EXPECT_EQ(platform.defaults->writes, 0);
    EXPECT_EQ(platform.defaults->domains[kDomain][kAgentRecord], "42") << "what the store held is kept";
}

}  // namespace
}  // namespace tallowmere
