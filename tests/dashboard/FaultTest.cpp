// The TALLOWMERE_DASHBOARD_FAULT_* switches, each on the real executable.

#include "ServerFixture.h"

#include <csignal>
#include <sys/wait.h>

namespace tallowmere::dashboard::test {
namespace {

// Fault names below are written without this part and joined to it, so "HEALTH_BUILD" reaches the
// child as TALLOWMERE_DASHBOARD_FAULT_HEALTH_BUILD.
const std::string prefix = "TALLOWMERE_DASHBOARD_FAULT_";

// One row of the health table: the variables to start the server with, and a check that receives
// the answer together with the fixture's instance value for comparison.
struct HealthFaultCase {
    const char* name;
    Environment faults;
    std::function<void(const HttpResponse&, const std::string& instance)> check;
};

class HealthFaultTest : public ServerFixture, public ::testing::WithParamInterface<HealthFaultCase> {};

TEST_P(HealthFaultTest, AnswersHealthTheWayItWasToldTo)
{
    start(GetParam().faults);
    const auto answer = get("/api/health");
    // A fault that changes the answer must still produce one; without this stop, check would be
    // handed an empty optional.
    ASSERT_TRUE(answer);
    GetParam().check(*answer, instance());
}

// Throws when the body is not JSON, which fails the test that called it.
nlohmann::json bodyOf(const HttpResponse& answer)
{
    return nlohmann::json::parse(answer.body);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, HealthFaultTest,
    ::testing::Values(
        HealthFaultCase {"wrongInstance", {{prefix + "HEALTH_WRONG_INSTANCE", "1"}},
                         [](const HttpResponse& answer, const std::string& instance) {
                             EXPECT_EQ(answer.status, 200);
                             const auto header = answer.header("x-tallowmere-instance");
                             ASSERT_TRUE(header);
                             // The false value has the same length as a real one would need here,
                             // 64 characters, so a reader has to compare the content to notice the
                             // difference.
                             EXPECT_EQ(header->size(), 64u);
                             EXPECT_NE(*header, instance);
                         }},
        HealthFaultCase {"legacyHeaderOnly", {{prefix + "HEALTH_HEADERS", "legacy"}},
                         [](const HttpResponse& answer, const std::string& instance) {
                             EXPECT_FALSE(answer.header("x-tallowmere-instance"));
                             // An absent header is an empty optional, which is unequal to a
                             // string, so this line also proves that the header was sent.
                             EXPECT_EQ(answer.header("x-glimsey-instance"), instance);
                             EXPECT_EQ(bodyOf(answer).at("build"), 42);
                         }},
        HealthFaultCase {"wrongPrimaryRightLegacy",
                         {{prefix + "HEALTH_HEADERS", "both"}, {prefix + "HEALTH_WRONG_INSTANCE", "1"}},
                         [](const HttpResponse& answer, const std::string& instance) {
                             // A missing header would differ from instance as well. Replacing it
                             // with instance makes the two equal, so the expectation fails unless
                             // a wrong value was really sent.
                             EXPECT_NE(answer.header("x-tallowmere-instance").value_or(instance), instance);
                             EXPECT_EQ(answer.header("x-glimsey-instance"), instance);
                         }},
        HealthFaultCase {"noInstanceHeader", {{prefix + "HEALTH_HEADERS", "none"}},
                         [](const HttpResponse& answer, const std::string&) {
                             EXPECT_FALSE(answer.header("x-tallowmere-instance"));
                             EXPECT_FALSE(answer.header("x-glimsey-instance"));
                         }},
        HealthFaultCase {"anotherBuild", {{prefix + "HEALTH_BUILD", "41"}},
                         [](const HttpResponse& answer, const std::string& instance) {
                             EXPECT_EQ(answer.header("x-tallowmere-instance"), instance);
                             // The value is read as JSON: 41 without quotes comes back as a
                             // number, while the next case passes quotes and gets a string.
                             EXPECT_EQ(bodyOf(answer).at("build"), 41);
                         }},
        HealthFaultCase {"buildAsText", {{prefix + "HEALTH_BUILD", "\"42\""}},
                         [](const HttpResponse& answer, const std::string&) {
                             // The comparison respects JSON types: the string "42" matches here,
                             // and the number 42 would not.
                             EXPECT_EQ(bodyOf(answer).at("build"), "42");
                         }},
        HealthFaultCase {"buildAbsent", {{prefix + "HEALTH_BUILD", "absent"}},
                         [](const HttpResponse& answer, const std::string&) {
                             // "absent" removes the key itself instead of setting it to null or to
                             // that word. The check on app shows that the remaining body is still
                             // there.
                             EXPECT_FALSE(bodyOf(answer).contains("build"));
                             EXPECT_EQ(bodyOf(answer).at("app"), "Tallowmere");
                         }},
        HealthFaultCase {"localAsString", {{prefix + "HEALTH_LOCAL_STRING", "1"}},
                         [](const HttpResponse& answer, const std::string&) {
                             // A JSON true would not equal this string, so the check tells the two
                             // types apart.
                             EXPECT_EQ(bodyOf(answer).at("local"), "true");
                         }},
        HealthFaultCase {"status503", {{prefix + "HEALTH_STATUS", "503"}},
                         [](const HttpResponse& answer, const std::string& instance) {
                             // Just the status is altered: the header and body still match a
                             // healthy server, so a client that ignores the status would accept
                             // this answer.
                             EXPECT_EQ(answer.status, 503);
                             EXPECT_EQ(answer.header("x-tallowmere-instance"), instance);
                             EXPECT_EQ(bodyOf(answer).at("local"), true);
                         }}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

using TimingFaultTest = ServerFixture;

// Two requests bracket the 3000 ms delay: one gives up after 1000 ms and gets nothing, the other
// may wait 15000 ms and gets the normal answer.
TEST_F(TimingFaultTest, LateHealthArrivesOnlyAfterTheDelay)
{
    start({{prefix + "HEALTH_DELAY_MS", "3000"}});
    HttpRequest impatient;
    impatient.path = "/api/health";
    impatient.timeout = 1000ms; // well inside the delay: a timer never fires early
    EXPECT_FALSE(send(impatient));
    // Asked after the impatient request gave up, at about 1000 ms, so the page is fetched while
    // that request's delay is still running.
    EXPECT_EQ(get("/")->status, 200) << "the page is not held up by the delay";

    HttpRequest patient;
    patient.path = "/api/health";
    patient.timeout = 15000ms;
    const auto answer = send(patient);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->header("x-tallowmere-instance"), instance());
}

// The timeout can show silence for 1500 ms and no more. The second half matters as much: a request
// that was left unanswered must not hold up a normal stop.
TEST_F(TimingFaultTest, HangingHealthNeverAnswersButTheServerStillStops)
{
    start({{prefix + "HEALTH_HANG", "1"}});
    HttpRequest request;
    request.path = "/api/health";
    request.timeout = 1500ms;
    EXPECT_FALSE(send(request));
    EXPECT_EQ(get("/")->status, 200);
    server->signal(SIGTERM);
    const auto status = server->waitForExit();
    ASSERT_TRUE(status);
    // WEXITSTATUS means something just for a normal exit, so WIFEXITED comes first. Death by the
    // SIGTERM itself would fail here.
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

using PageFaultTest = ServerFixture;

// Only the page's forms are set free: the rest of its policy stays as strict as ever.
TEST_F(PageFaultTest, FormsMayBeSentAnywhere)
{
    start({{prefix + "PAGE_FORMS_ANYWHERE", "1"}});
    const auto page = get("/");
    ASSERT_TRUE(page);
    // A missing header becomes an empty policy, in which the first and last searches find nothing,
    // so the test fails instead of passing by accident.
    const auto policy = page->header("content-security-policy").value_or("");
    EXPECT_NE(policy.find("form-action *;"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("form-action 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("default-src 'self'; script-src 'self';"), std::string::npos) << policy;
}

using EndpointFaultTest = ServerFixture;

// With no endpoint file, waitForEndpoint could not succeed, so the server is created directly and
// the log line serves both as the sign of readiness and as the source of the port.
TEST_F(EndpointFaultTest, NoEndpointFileWhileServing)
{
    server = std::make_unique<RunningDashboard>(executable, data, serverLog,
                                                Environment {{prefix + "NO_ENDPOINT", "1"}});
    ASSERT_TRUE(server->waitForLog("listening on")) << server->log();
    const std::string log = server->log();
    const std::string origin = "http://127.0.0.1:";
    const auto at = log.find(origin);
    ASSERT_NE(at, std::string::npos);
    // stoul reads the digits after the origin and stops at the first other character, so text
    // following the port does no harm.
    const unsigned port = static_cast<unsigned>(std::stoul(log.substr(at + origin.size())));
    // The file would have been written before the log line.
    EXPECT_FALSE(fs::exists(endpointFile(data)));
    HttpRequest request;
    request.path = "/api/health";
    const auto answer = sendHttp(port, request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

// The mode is checked twice because opening a session rewrites the file, and a rewrite could fall
// back to the usual mode. The final check shows that an ordinary stop removes the file.
TEST_F(EndpointFaultTest, EndpointFileWithAnotherMode)
{
    start({{prefix + "ENDPOINT_MODE", "0644"}});
    EXPECT_EQ(modeOf(endpointFile(data)), 0644u);
    openSession();
    EXPECT_EQ(modeOf(endpointFile(data)), 0644u) << "the rewritten file keeps the injected mode";
    server->signal(SIGTERM);
    ASSERT_TRUE(server->waitForExit());
    EXPECT_FALSE(fs::exists(endpointFile(data)));
}

// expectedStatus is the exit code after WEXITSTATUS, not the raw wait status that waitForExit
// returns.
struct ExitCase {
    const char* name;
    Environment faults;
    int expectedStatus;
};

class ExitFaultTest : public ServerFixture, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(ExitFaultTest, ExitsWithTheGivenStatusLeavingItsFileLikeACrash)
{
    start(GetParam().faults);
    // Nothing signals the server here: it has to end by itself after 300 ms, so the 10 s limit is
    // just room for a slow machine.
    const auto status = server->waitForExit(10s);
    ASSERT_TRUE(status);
    ASSERT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), GetParam().expectedStatus);
    // The ordinary SIGTERM stop removes this file, so its presence shows that the fault skipped
    // that cleanup. This holds for status 0 too, where the exit code alone looks like a normal
    // stop.
    EXPECT_TRUE(fs::exists(endpointFile(data)));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ExitFaultTest,
    ::testing::Values(ExitCase {"givenStatus", {{prefix + "EXIT_AFTER_MS", "300"}, {prefix + "EXIT_STATUS", "7"}}, 7},
                      ExitCase {"statusZero", {{prefix + "EXIT_AFTER_MS", "300"}, {prefix + "EXIT_STATUS", "0"}}, 0},
                      ExitCase {"defaultStatus", {{prefix + "EXIT_AFTER_MS", "300"}}, 1}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

using TerminationFaultTest = ServerFixture;

// Goes through the ways to stop in turn. The two ignored ones come first, since SIGINT ends the
// server and nothing could be asked of it afterwards.
TEST_F(TerminationFaultTest, IgnoresSigtermAndTheStopRequestButNotSigint)
{
    start({{prefix + "IGNORE_SIGTERM", "1"}});
    server->signal(SIGTERM);
    // Signals arrive asynchronously. Without waiting for this line, the health check could pass
    // before the server had even seen SIGTERM.
    ASSERT_TRUE(server->waitForLog("ignoring SIGTERM")) << server->log();
    EXPECT_EQ(get("/api/health")->status, 200);
    EXPECT_TRUE(fs::exists(endpointFile(data)));

    const auto stop = send(jsonPost("/api/shutdown", nlohmann::json {{"instance", instance()}, {"bootstrap", bootstrap()}}.dump()));
    ASSERT_TRUE(stop);
    // The request is accepted with 202 as if it would be obeyed, so the status does not reveal the
    // fault; the log line and the next health answer do.
    EXPECT_EQ(stop->status, 202);
    ASSERT_TRUE(server->waitForLog("ignoring the request to stop"));
    EXPECT_EQ(get("/api/health")->status, 200);
    EXPECT_FALSE(server->hasExited());

    server->signal(SIGINT);
    const auto status = server->waitForExit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

// A mistyped fault must not leave a test running against a normal server. Had the server started
// anyway, runDashboard would fail at its deadline of 20 s.
TEST_F(TerminationFaultTest, AMalformedFaultIsAnErrorNotAHealthyServer)
{
    // The rows cover different kinds of mistake: "abc" is no number, 99 is a number but is
    // refused, 0999 contains digits that are not octal, and "{oops" is not JSON.
    for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>> {
             {"HEALTH_STATUS", "abc"}, {"HEALTH_STATUS", "99"}, {"ENDPOINT_MODE", "0999"}, {"HEALTH_HEADERS", "sideways"},
             {"IGNORE_SIGTERM", "yes"}, {"HEALTH_BUILD", "{oops"}, {"PAGE_FORMS_ANYWHERE", "yes"}}) {
        const auto run = runDashboard(executable, {"--no-browser", "--data", data.string()}, {{prefix + name, value}});
        EXPECT_EQ(run.exitStatus, 2) << name;
        // The message must contain the full variable name, so whoever set it can find which one
        // was refused.
        EXPECT_NE(run.standardError.find(prefix + name), std::string::npos) << run.standardError;
        EXPECT_FALSE(fs::exists(endpointFile(data)));
    }
}

// The keys of faults are suffixes such as "_STATUS", not whole names. The test puts prefix and the
// command in front, so one row serves each command.
struct CommandFaultCase {
    const char* name;
    Environment faults;
    int expectedStatus;
    std::function<void(const Finished&)> check;
};

class CommandFaultTest : public ::testing::TestWithParam<std::tuple<std::string, CommandFaultCase>> {};

// Maps the command part of a fault name to real arguments. RESOLVE_PROFILE takes no data folder,
// and a name not tested above, such as PREPARE_UNINSTALL, ends at the last return.
std::vector<std::string> argumentsFor(const std::string& command, const fs::path& data)
{
    if (command == "RESOLVE_PROFILE") {
        return {"--resolve-profile"};
    }
    if (command == "NATIVE_UPDATE_PREPARE") {
        return {"--native-update", "prepare", "--data", data.string()};
    }
    if (command == "NATIVE_UPDATE_FINISH") {
        return {"--native-update", "finish", "--data", data.string()};
    }
    if (command == "MIGRATE_MAC_SERVICES") {
        return {"--migrate-mac-services", "--data", data.string()};
    }
    return {"--prepare-uninstall", "--data", data.string()};
}

TEST_P(CommandFaultTest, FailsWithTheGivenStatusAndStandardErrorBytes)
{
    const auto& [command, fault] = GetParam();
    TemporaryFolder temporary;
    const fs::path bundle = makeBundle(temporary.path(), "42");
    const fs::path data = temporary.path() / "data";
    fs::create_directories(data);
    Environment environment;
    for (const auto& [suffix, value] : fault.faults) {
        // For RESOLVE_PROFILE and "_STATUS" this gives
        // TALLOWMERE_DASHBOARD_FAULT_RESOLVE_PROFILE_STATUS.
        environment[prefix + command + suffix] = value;
    }
    const auto run = runDashboard(bundle / "Contents" / "MacOS" / "tallowmere-dashboard", argumentsFor(command, data), environment);
    EXPECT_EQ(run.exitStatus, fault.expectedStatus);
    fault.check(run);
    // The fault replaces the command's work.
    EXPECT_FALSE(fs::exists(data / "update.log"));
    EXPECT_FALSE(fs::exists(data / "backups"));
}

// After "text:" the rest is expected byte for byte, with no line feed added: "text:warning only"
// must come out as exactly "warning only". "empty", "invalid-utf8", "long" and "split-utf8" are
// keywords that select generated output.
const CommandFaultCase commandFaults[] = {
    {"textWithLineFeed", {{"_STATUS", "3"}, {"_STDERR", "text:Backup failed.\n"}}, 3,
     [](const Finished& run) { EXPECT_EQ(run.standardError, "Backup failed.\n"); }},
    {"empty", {{"_STATUS", "1"}, {"_STDERR", "empty"}}, 1,
     [](const Finished& run) { EXPECT_EQ(run.standardError, ""); }},
    {"invalidUtf8", {{"_STATUS", "1"}, {"_STDERR", "invalid-utf8"}}, 1,
     [](const Finished& run) { EXPECT_NE(run.standardError.find('\xff'), std::string::npos); }},
    {"long", {{"_STATUS", "4"}, {"_STDERR", "long"}}, 4,
     [](const Finished& run) {
         // 5000 bytes exceed the 4096-byte buffer of runDashboard, so this also needs several
         // reads joined in order.
         EXPECT_EQ(run.standardError.size(), 5000u);
         EXPECT_EQ(run.standardError.find_first_of("\x80\xff"), std::string::npos);
     }},
    {"utf8CutAt4096", {{"_STATUS", "5"}, {"_STDERR", "split-utf8"}}, 5,
     [](const Finished& run) {
         // Offsets 4095 and 4096 must exist before they are compared, and the output has to
         // continue beyond them.
         ASSERT_GT(run.standardError.size(), 4097u);
         // The two bytes form one character: 0xC3 is the last of the first 4096 bytes and 0xA9 the
         // first after them. A reader that decodes 4096-byte blocks separately would break it.
         EXPECT_EQ(run.standardError.substr(4095, 2), "\xc3\xa9");
     }},
    {"defaultText", {{"_STATUS", "6"}}, 6,
     [](const Finished& run) { EXPECT_NE(run.standardError.find("Injected failure"), std::string::npos); }},
    {"successWithText", {{"_STATUS", "0"}, {"_STDERR", "text:warning only"}}, 0,
     [](const Finished& run) { EXPECT_EQ(run.standardError, "warning only"); }},
    {"standardOutput", {{"_STATUS", "0"}, {"_STDOUT", "text:relative/profile\n"}}, 0,
     [](const Finished& run) { EXPECT_EQ(run.standardOutput, "relative/profile\n"); }},
};

// Combine pairs each of the 5 commands with each of the 8 rows, giving 40 tests with names such as
// RESOLVE_PROFILE_empty. A new row therefore has to hold for the whole list of commands.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandFaultTest,
    ::testing::Combine(::testing::Values("RESOLVE_PROFILE", "NATIVE_UPDATE_PREPARE", "NATIVE_UPDATE_FINISH",
                                         "MIGRATE_MAC_SERVICES", "PREPARE_UNINSTALL"),
                       ::testing::ValuesIn(commandFaults)),
    [](const auto& testInfo) {
        std::string name = std::get<0>(testInfo.param) + "_" + std::get<1>(testInfo.param).name;
        return name;
    });

// Sets a fault for prepare but runs finish. The log file written at the end is also the
// counterpart to the table test, which takes its absence as proof that the command did no work.
TEST(CommandFaultSelection, AFaultForOneCommandLeavesTheOthersAlone)
{
    TemporaryFolder temporary;
    const fs::path bundle = makeBundle(temporary.path(), "42");
    const fs::path data = temporary.path() / "data";
    fs::create_directories(data);
    const auto run = runDashboard(bundle / "Contents" / "MacOS" / "tallowmere-dashboard",
                                  {"--native-update", "finish", "--data", data.string()},
                                  {{prefix + "NATIVE_UPDATE_PREPARE_STATUS", "9"}});
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_TRUE(fs::exists(data / "update.log"));
}

} // namespace
} // namespace tallowmere::dashboard::test
