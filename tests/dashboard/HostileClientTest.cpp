// The real server against local clients that do not play by the rules: foreign Host headers,
// bodies far beyond any real request, floods of idle connections, clients that never finish.

#include "RawConnection.h"
#include "ServerFixture.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

namespace tallowmere::dashboard::test {
namespace {

constexpr std::size_t gibibyte = 1024u * 1024u * 1024u;

std::string replaced(std::string text, const std::string& placeholder, const std::string& value)
{
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// A line of /proc/PID/status, in kibibytes ("VmHWM", "VmRSS").
std::size_t statusKibibytes(pid_t pid, const std::string& key)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key + ":")) {
            return std::stoul(line.substr(key.size() + 1));
        }
    }
    return 0;
}

// The soft and hard limit on open files of a process, from /proc/PID/limits.
std::pair<std::string, std::string> descriptorLimits(pid_t pid)
{
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with("Max open files")) {
            std::istringstream fields(line.substr(std::string("Max open files").size()));
            std::string soft;
            std::string hard;
            fields >> soft >> hard;
            return {soft, hard};
        }
    }
    return {};
}

bool healthAnswers(unsigned port)
{
    HttpRequest request;
    request.path = "/api/health";
    const auto answer = sendHttp(port, request);
    return answer && answer->status == 200;
}

struct RequestLineCase {
    const char* name;
    std::string path;                     // PORT and NEXT stand for the server's port and the one after
    std::optional<std::string> firstHost; // nothing: ours
    std::optional<std::string> extraHost; // a second Host header
    int expectedStatus;
};

class RequestLineTest : public ServerFixture, public ::testing::WithParamInterface<RequestLineCase> {};

TEST_P(RequestLineTest, OnlyRequestsForOurOwnOriginAreServed)
{
    start();
    const std::string port = std::to_string(server->port());
    const std::string next = std::to_string(server->port() + 1);
    HttpRequest request;
    request.path = replaced(replaced(GetParam().path, "PORT", port), "NEXT", next);
    if (GetParam().firstHost) {
        request.host = *GetParam().firstHost;
    }
    if (GetParam().extraHost) {
        request.headers.emplace_back("Host", replaced(*GetParam().extraHost, "PORT", port));
    }
    const auto answer = send(request);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, GetParam().expectedStatus);
    if (GetParam().expectedStatus != 200) {
        EXPECT_FALSE(answer->header("x-tallowmere-instance"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestLineTest,
    ::testing::Values(
        RequestLineCase {"foreignSecondHost", "/api/health", std::nullopt, "attacker.example", 421},
        RequestLineCase {"foreignFirstHost", "/api/health", "attacker.example", "127.0.0.1:PORT", 421},
        RequestLineCase {"sameHostTwice", "/api/health", std::nullopt, "127.0.0.1:PORT", 421},
        RequestLineCase {"absoluteFormForeignHost", "http://attacker.example/api/health", std::nullopt, std::nullopt, 421},
        RequestLineCase {"absoluteFormOtherPort", "http://127.0.0.1:NEXT/api/health", std::nullopt, std::nullopt, 421},
        RequestLineCase {"absoluteFormOurs", "http://127.0.0.1:PORT/api/health", std::nullopt, std::nullopt, 200}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A request refused on its headers is answered before any of its body has been sent: the client
// here sends the headers alone.
struct HeadCase {
    const char* name;
    std::string head; // PORT stands for the server's port
    int expectedStatus;
};

class RefusedOnHeadersTest : public ServerFixture, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(RefusedOnHeadersTest, AnswersWithoutReadingTheBody)
{
    start();
    RawConnection client(server->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(replaced(GetParam().head, "PORT", std::to_string(server->port())) + "\r\n"));
    const auto answer = client.readResponse();
    ASSERT_TRUE(answer) << "no answer without the body";
    EXPECT_EQ(answer->status, GetParam().expectedStatus);
    EXPECT_EQ(answer->header("connection"), "close");
    EXPECT_TRUE(client.waitForClose(std::chrono::seconds(10)));
    EXPECT_TRUE(healthAnswers(server->port()));
}

const std::string json = "Content-Type: application/json\r\n";
const std::string ourHost = "Host: 127.0.0.1:PORT\r\n";
const std::string gigabyte = "Content-Length: 1073741824\r\n";
const std::string chunked = "Transfer-Encoding: chunked\r\n";

INSTANTIATE_TEST_SUITE_P(
    Heads, RefusedOnHeadersTest,
    ::testing::Values(
        HeadCase {"foreignHost", "POST /api/page-load HTTP/1.1\r\nHost: attacker.example\r\n" + json + gigabyte, 421},
        HeadCase {"foreignHostChunked", "POST /api/page-load HTTP/1.1\r\nHost: attacker.example\r\n" + json + chunked, 421},
        HeadCase {"duplicateHost", "POST /api/page-load HTTP/1.1\r\n" + ourHost + "Host: attacker.example\r\n" + json + gigabyte, 421},
        HeadCase {"absoluteFormForeignHost", "POST http://attacker.example/api/page-load HTTP/1.1\r\n" + ourHost + json + gigabyte, 421},
        HeadCase {"declaredLengthOverTheLimit", "POST /api/page-load HTTP/1.1\r\n" + ourHost + json + "Content-Length: 16385\r\n", 413},
        HeadCase {"bodyOnARead", "GET /api/health HTTP/1.1\r\n" + ourHost + gigabyte, 413},
        HeadCase {"notJson", "POST /api/page-load HTTP/1.1\r\n" + ourHost + "Content-Type: text/plain\r\n" + gigabyte, 415},
        HeadCase {"foreignOrigin", "POST /api/page-load HTTP/1.1\r\n" + ourHost + "Origin: http://attacker.example\r\n" + json + chunked, 403},
        HeadCase {"unknownRoute", "POST /api/nowhere HTTP/1.1\r\n" + ourHost + json + gigabyte, 404},
        HeadCase {"postToThePage", "POST / HTTP/1.1\r\n" + ourHost + json + gigabyte, 405}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

using RequestBodyTest = ServerFixture;

// A chunked body declares no length: it is cut off once it passes the limit.
TEST_F(RequestBodyTest, AChunkedBodyIsStoppedAtTheLimit)
{
    start();
    RawConnection client(server->port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("POST /api/page-load HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n"
                            + json + chunked + "\r\n"));
    constexpr std::size_t sendAtMost = 256u * 1024u * 1024u;
    const std::size_t sent = client.streamBody(sendAtMost, true, std::chrono::seconds(60));
    EXPECT_LT(sent, sendAtMost) << "the server read on";
    const auto answer = client.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 413);
    EXPECT_TRUE(healthAnswers(server->port()));
    EXPECT_FALSE(fs::exists(data / "page.log"));
}

// The client really sends its gibibyte, as fast as the server takes it; the server's peak
// resident memory stays far below it (it starts near 10 MiB).
TEST_F(RequestBodyTest, AGibibytePostDoesNotReachMemory)
{
    start();
    const std::string port = std::to_string(server->port());
    const std::vector<std::pair<std::string, bool>> heads = {
        {"POST /api/page-load HTTP/1.1\r\nHost: attacker.example\r\n" + json + gigabyte, false},
        {"POST /api/page-load HTTP/1.1\r\nHost: attacker.example\r\n" + json + chunked, true},
        {"POST /api/page-load HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n" + json + chunked, true},
    };
    for (const auto& [head, isChunked] : heads) {
        SCOPED_TRACE(head);
        RawConnection client(server->port());
        ASSERT_TRUE(client.connected());
        ASSERT_TRUE(client.send(head + "\r\n"));
        client.streamBody(gibibyte, isChunked, std::chrono::seconds(60));
        const auto answer = client.readResponse();
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->status == 421 || answer->status == 413) << answer->status;
    }
    EXPECT_TRUE(healthAnswers(server->port()));
    const std::size_t peak = statusKibibytes(server->pid(), "VmHWM");
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 128u * 1024u) << "peak resident memory in KiB";
}

// The test holds well over a thousand connections of its own.
void allowManyDescriptors()
{
    rlimit limit {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_cur < 4096) {
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
        limit.rlim_max = std::max<rlim_t>(limit.rlim_max, limit.rlim_cur);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    ASSERT_GE(limit.rlim_cur, 2048u) << "this test needs 2048 descriptors of its own";
}

struct FloodCase {
    const char* name;
    Environment environment;
};

class ConnectionFloodTest : public ServerFixture, public ::testing::WithParamInterface<FloodCase> {};

// 1029 idle connections against a server held to 1024 descriptors: it keeps answering health
// while they are open and after they have gone.
TEST_P(ConnectionFloodTest, TheServerKeepsAnsweringThroughAnIdleFlood)
{
    allowManyDescriptors();
    start(GetParam().environment);
    const rlimit tight {1024, 1024};
    ASSERT_EQ(::prlimit(server->pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

    std::vector<std::unique_ptr<RawConnection>> idle;
    int refusedInARow = 0;
    for (int i = 0; i < 1029 && refusedInARow < 3; ++i) {
        idle.push_back(std::make_unique<RawConnection>(server->port(), std::chrono::seconds(2)));
        // A server that stopped accepting fills its queue, and each further connect waits out its
        // time limit: three of those in a row say enough.
        refusedInARow = idle.back()->connected() ? 0 : refusedInARow + 1;
    }
    EXPECT_TRUE(healthAnswers(server->port())) << "during the flood";
    idle.clear();
    EXPECT_TRUE(healthAnswers(server->port())) << "after the flood";
    EXPECT_TRUE(healthAnswers(server->port())) << "after the flood, again";
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ConnectionFloodTest,
    ::testing::Values(FloodCase {"connectionCap", {}},
                      // No cap below the descriptor limit: accepting fails with EMFILE and must recover.
                      FloodCase {"outOfDescriptors", {{"TALLOWMERE_DASHBOARD_FAULT_MAX_CONNECTIONS", "100000"}}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

using SlowClientTest = ServerFixture;

// A connection that sends nothing, one that sends its headers a byte at a time and never ends
// them, and one that does the same with its body: the server closes each after its time-out.
TEST_F(SlowClientTest, IdleAndSlowConnectionsAreClosed)
{
    start();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    RawConnection idle(server->port());
    RawConnection slowHeaders(server->port());
    RawConnection slowBody(server->port());
    ASSERT_TRUE(idle.connected() && slowHeaders.connected() && slowBody.connected());
    ASSERT_TRUE(slowHeaders.send("GET /api/health HTTP/1.1\r\n" + host + "X-Slow: "));
    ASSERT_TRUE(slowBody.send("POST /api/page-load HTTP/1.1\r\n" + host + json + "Content-Length: 1000\r\n\r\n{"));

    struct Watched {
        const char* name;
        RawConnection* connection;
        bool trickles;
        bool closed = false;
    };
    std::vector<Watched> watched = {{"idle", &idle, false}, {"slow headers", &slowHeaders, true},
                                    {"slow body", &slowBody, true}};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (std::chrono::steady_clock::now() < end) {
        bool open = false;
        for (auto& each : watched) {
            if (each.closed) {
                continue;
            }
            if (each.trickles) {
                each.connection->send("a", std::chrono::milliseconds(100));
            }
            each.closed = each.connection->waitForClose(std::chrono::milliseconds(150));
            open = open || !each.closed;
        }
        if (!open) {
            break;
        }
    }
    for (const auto& each : watched) {
        EXPECT_TRUE(each.closed) << each.name << " is still open";
    }
    EXPECT_TRUE(healthAnswers(server->port()));
}

using DescriptorLimitTest = ServerFixture;

TEST_F(DescriptorLimitTest, TheSoftLimitIsRaisedToTheHardOne)
{
    rlimit own {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max <= 1024) {
        GTEST_SKIP() << "the hard limit is already 1024";
    }
    const rlimit lowered {1024, own.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    start();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &own), 0);
    const auto [soft, hard] = descriptorLimits(server->pid());
    EXPECT_FALSE(soft.empty());
    EXPECT_EQ(soft, hard);
    EXPECT_NE(soft, "1024");
}

} // namespace
} // namespace tallowmere::dashboard::test
