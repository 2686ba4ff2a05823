// The health check's HTTP client on libsoup against real loopback peers: the dashboard
// executable itself, a server that never answers, one whose body never ends, and a recording
// proxy; completions arrive through the real GLib main loop.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <glib.h>
#include <nlohmann/json.hpp>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/http/HttpClientSoup.h"
#include "integration/LoopbackPeers.h"
#include "unit/TemporaryFolder.h"

extern char** environ;

namespace tallowmere::testing {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t kLimit = 64 * 1024;

// The dashboard executable serving a fresh data folder.
class RunningDashboard {
public:
    RunningDashboard() {
        const std::string executable = TALLOWMERE_TEST_DASHBOARD;
        std::vector<std::string> arguments{executable, "--no-browser", "--data", folder / "data"};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, executable.c_str(), nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (pid_ > 0 && Clock::now() < deadline) {
            std::ifstream file(folder / "data/dashboard-endpoint.json");
            const auto endpoint = nlohmann::json::parse(file, nullptr, false);
            if (endpoint.is_object()) {
                url_ = endpoint.value("url", "");
                instance_ = endpoint.value("instance", "");
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~RunningDashboard() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    RunningDashboard(const RunningDashboard&) = delete;
    RunningDashboard& operator=(const RunningDashboard&) = delete;

    std::string health() const { return url_ + "api/health"; }
    const std::string& url() const { return url_; }
    const std::string& instance() const { return instance_; }

private:
    TemporaryFolder folder;
    pid_t pid_ = -1;
    std::string url_;
    std::string instance_;
};

struct Outcome {
    bool arrived = false;
    std::optional<HttpResponse> response;
    double seconds = 0;
    bool onMainThread = false;
};

// Sends one request and turns the default main context until its completion has run.
// `blockFor` holds the main thread right after the request is started, as a busy window would.
Outcome fetch(HttpClient& client, const std::string& url, std::chrono::milliseconds blockFor = {}) {
    Outcome outcome;
    const auto mainThread = std::this_thread::get_id();
    const auto started = Clock::now();
    client.get(url, 1.0, kLimit, [&](std::optional<HttpResponse> response) {
        outcome.arrived = true;
        outcome.response = std::move(response);
        outcome.seconds = std::chrono::duration<double>(Clock::now() - started).count();
        outcome.onMainThread = std::this_thread::get_id() == mainThread;
    });
    if (blockFor.count() > 0) std::this_thread::sleep_for(blockFor);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!outcome.arrived && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return outcome;
}

class HttpClientSoupTest : public ::testing::Test {
protected:
    std::shared_ptr<MainLoop> loop = makeLinuxMainLoop();
    std::shared_ptr<HttpClient> client = makeHttpClientSoup(loop);
};

TEST_F(HttpClientSoupTest, HealthyDashboardAnswersOnTheMainThread) {
    RunningDashboard dashboard;
    ASSERT_FALSE(dashboard.url().empty());
    const auto outcome = fetch(*client, dashboard.health());
    ASSERT_TRUE(outcome.arrived);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_TRUE(outcome.onMainThread);
    EXPECT_EQ(outcome.response->status, 200);
    EXPECT_EQ(outcome.response->header("x-tallowmere-instance"), dashboard.instance());
    EXPECT_EQ(nlohmann::json::parse(outcome.response->body).value("app", ""), "Tallowmere");
}

// A cold first frame can hold GTK's thread for seconds: the 1-second limit must measure the
// network, not the window.
TEST_F(HttpClientSoupTest, MainLoopBlockedPastTheLimitStillGetsTheHealthyAnswer) {
    RunningDashboard dashboard;
    ASSERT_FALSE(dashboard.url().empty());
    const auto outcome = fetch(*client, dashboard.health(), std::chrono::milliseconds(1500));
    ASSERT_TRUE(outcome.arrived);
    ASSERT_TRUE(outcome.response.has_value()) << "the answer was judged after " << outcome.seconds << " s";
    EXPECT_EQ(outcome.response->status, 200);
}

// With a proxy configured (as at many workplaces), the request must still go straight to the
// loopback dashboard.
TEST_F(HttpClientSoupTest, ProxyFromTheEnvironmentIsNotUsed) {
    LoopbackListener proxy([](int fd, const std::atomic<bool>&) {
        std::string head;
        readRequestHead(fd, head);
        const std::string refusal = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        ::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
    });
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(name, proxy.url().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    RunningDashboard dashboard;
    ASSERT_FALSE(dashboard.url().empty());
    const auto outcome = fetch(*client, dashboard.health());
    ASSERT_TRUE(outcome.arrived);
    ASSERT_TRUE(outcome.response.has_value());
    EXPECT_EQ(outcome.response->status, 200);
    EXPECT_EQ(outcome.response->header("X-Tallowmere-Instance"), dashboard.instance());
    EXPECT_EQ(proxy.connectionCount(), 0);
}

TEST_F(HttpClientSoupTest, ServerThatNeverAnswersFailsAtTheLimit) {
    LoopbackListener silent([](int fd, const std::atomic<bool>& stopping) {
        std::string head;
        readRequestHead(fd, head);
        while (!stopping) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 50) > 0) {
                char byte;
                if (::recv(fd, &byte, 1, 0) <= 0) return;
            }
        }
    });
    const auto outcome = fetch(*client, silent.url("/api/health"));
    ASSERT_TRUE(outcome.arrived);
    EXPECT_FALSE(outcome.response.has_value());
    EXPECT_EQ(silent.connectionCount(), 1);
    // The limit is 1 second; the bound above it only says that the request did not wait for
    // the server to give up.
    EXPECT_GE(outcome.seconds, 0.9);
    EXPECT_LT(outcome.seconds, 10.0);
}

// Bodies of the size the cap allows, and beyond it: an endless body is cut at the cap and
// fails, instead of filling memory until the time limit.
TEST_F(HttpClientSoupTest, BodyIsCappedFarAboveAnyHealthAnswer) {
    struct Case {
        const char* name;
        std::size_t bodyBytes;  // 0: endless
        bool answered;
    };
    const Case cases[] = {
        {"exactly at the cap", kLimit, true},
        {"one byte over the cap", kLimit + 1, false},
        {"endless", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<std::size_t> sent{0};
        LoopbackListener server([&c, &sent](int fd, const std::atomic<bool>& stopping) {
            std::string head;
            if (!readRequestHead(fd, head)) return;
            std::string start = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
            if (c.bodyBytes > 0) start += "Content-Length: " + std::to_string(c.bodyBytes) + "\r\n";
            start += "\r\n";
            ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
            const std::string chunk(8192, ' ');
            while (!stopping && (c.bodyBytes == 0 || sent < c.bodyBytes)) {
                const std::size_t size = c.bodyBytes == 0 ? chunk.size() : std::min(chunk.size(), c.bodyBytes - sent);
                const ssize_t wrote = ::send(fd, chunk.data(), size, MSG_NOSIGNAL);
                if (wrote <= 0) return;
                sent += static_cast<std::size_t>(wrote);
            }
        });
        const auto outcome = fetch(*client, server.url("/api/health"));
        ASSERT_TRUE(outcome.arrived);
        EXPECT_EQ(outcome.response.has_value(), c.answered);
        if (outcome.response) {
            EXPECT_EQ(outcome.response->body.size(), c.bodyBytes);
        }
        if (c.bodyBytes == 0) {
            // Cut at the cap, not at the time limit: far less than a second's worth of loopback.
            EXPECT_LT(outcome.seconds, 1.0);
        }
    }
}

TEST_F(HttpClientSoupTest, NothingListeningFailsWithoutAResponse) {
    int port = 0;
    {
        LoopbackListener gone([](int, const std::atomic<bool>&) {});
        port = gone.port();
    }
    const auto outcome = fetch(*client, "http://127.0.0.1:" + std::to_string(port) + "/api/health");
    ASSERT_TRUE(outcome.arrived);
    EXPECT_FALSE(outcome.response.has_value());
}

// The client goes while a request is in flight (the window is closing): no completion may
// run afterwards, and nothing may crash.
TEST_F(HttpClientSoupTest, ClientDestroyedWithARequestInFlightDropsItsCompletion) {
    LoopbackListener silent([](int fd, const std::atomic<bool>& stopping) {
        std::string head;
        readRequestHead(fd, head);
        while (!stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    bool completed = false;
    client->get(silent.url("/api/health"), 5.0, kLimit, [&](std::optional<HttpResponse>) { completed = true; });
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (silent.connectionCount() == 0 && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    client.reset();
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_FALSE(completed);
}

}  // namespace
}  // namespace tallowmere::testing
