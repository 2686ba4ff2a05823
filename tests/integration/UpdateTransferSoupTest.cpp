// The updater's transfers on libsoup against real loopback servers, with the environment's
// proxy pointing at a dead one that must never be asked for a loopback address. Each case runs
// in a process of its own.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <glib.h>

#include "integration/LoopbackPeers.h"
#include "platform/linux/http/UpdateTransferSoup.h"
#include "unit/TemporaryFolder.h"

namespace tallowmere::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// send may take only part of the data, so the loop goes on from the offset reached. It gives up
// quietly when the peer has hung up, which a client refusing a body may do midway.
void sendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // Without MSG_NOSIGNAL, writing to a closed connection would raise SIGPIPE and end the
        // test process.
        const ssize_t put = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (put <= 0) return;
        sent += static_cast<std::size_t>(put);
    }
}

// Takes the text between the first two spaces: "GET /feed.json HTTP/1.1" gives "/feed.json". A
// request sent to a proxy carries the full URL there. Fewer than two spaces give an empty string.
std::string requestPath(const std::string& head) {
    const auto first = head.find(' ');
    const auto second = head.find(' ', first + 1);
    if (first == std::string::npos || second == std::string::npos) return {};
    return head.substr(first + 1, second - first - 1);
}

// What a server sends for one request: the raw head and body, then it closes the connection.
struct Reply {
    std::string head;
    std::string body;
};

// The announced length is the body's real size, so ok("new") announces 3. Cases that need a wrong
// or absent length write their head by hand.
Reply ok(const std::string& body) {
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n", body};
}

// A server that answers each request from a fixed reply and records the paths it was asked for.
class ReplyServer {
public:
    explicit ReplyServer(Reply reply)
        : listener_([this, reply](int fd, const std::atomic<bool>&) {
              std::string head;
              if (!readRequestHead(fd, head)) return;
              {
                  // Connection threads write the list while the test thread may read it. The path
                  // is stored before the reply goes out, so a client that has its answer will find
                  // its request listed.
                  std::lock_guard lock(mutex_);
                  paths_.push_back(requestPath(head));
              }
              sendAll(fd, reply.head);
              sendAll(fd, reply.body);
          }) {}
    std::string url(const std::string& path) const { return listener_.url(path); }
    std::vector<std::string> paths() const {
        std::lock_guard lock(mutex_);
        return paths_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
    // Declared last so that the mutex and the list exist before the first connection and are
    // destroyed only after the listener has joined its threads.
    LoopbackListener listener_;
};

// A proxy that must not be used for loopback: it refuses everything it gets.
class DeadProxy {
public:
    DeadProxy()
        : listener_([](int fd, const std::atomic<bool>&) {
              std::string head;
              readRequestHead(fd, head);
              sendAll(fd, "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
          }) {
        // The listener already has its port here, so its URL can be published. Both spellings of
        // each variable are set and the exceptions removed, so nothing in the environment excuses
        // loopback addresses from the proxy.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
            ::setenv(name, listener_.url().c_str(), 1);
        }
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
    }
    int connections() const { return listener_.connectionCount(); }

private:
    LoopbackListener listener_;
};

// An arrived outcome without an error is a success; progress keeps the received counts in the
// order they were reported.
struct DownloadOutcome {
    bool arrived = false;
    std::optional<ProgramError> error;
    std::vector<std::uint64_t> progress;
};

class UpdateTransferSoupTest : public ::testing::Test {
protected:
    // Runs one download to its end. The optional hook is called once, at the first progress
    // report, and gets the transfer handle so that a test can act in the middle of the download.
    DownloadOutcome download(const std::string& url, const std::string& destination, std::uint64_t maxBytes,
                             std::function<void(std::shared_ptr<Transfer>&)> onFirstProgress = nullptr) {
        DownloadOutcome outcome;
        // Declared before the call because the progress callback captures it by reference, while
        // the handle is known only once download has returned.
        std::shared_ptr<Transfer> transfer;
        transfer = transfers->download(
            url, destination, maxBytes,
            [&](std::uint64_t received, std::optional<std::uint64_t>) {
                outcome.progress.push_back(received);
                if (onFirstProgress && outcome.progress.size() == 1) onFirstProgress(transfer);
            },
            [&](Status status) {
                EXPECT_FALSE(outcome.arrived) << "a completion runs once";
                outcome.arrived = true;
                if (!status) outcome.error = status.error();
            });
        EXPECT_FALSE(outcome.arrived) << "never from inside the call";
        spinUntil([&] { return outcome.arrived; });
        return outcome;
    }

    Result<std::string> fetch(const std::string& url, std::uint64_t maxBytes) {
        // The outer optional tells "no answer yet" from an answer that is itself a failure.
        std::optional<Result<std::string>> answer;
        // The handle is kept in a local until the answer is in, so the transfer is not let go
        // while it runs.
        auto transfer = transfers->fetch(url, maxBytes, [&](Result<std::string> body) { answer = std::move(body); });
        spinUntil([&] { return answer.has_value(); });
        if (!answer) return programError(1, "no answer");
        return *answer;
    }

    // The iteration blocks until a source is ready instead of burning the processor, and the
    // condition is looked at again after each one.
    static void spinUntil(const std::function<bool()>& done) {
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    }

    // First among the members, so the proxy variables are set before the transfer object below is
    // made.
    DeadProxy proxy;
    TemporaryFolder folder;
    std::shared_ptr<UpdateTransfer> transfers = makeUpdateTransferSoup();
};

// Fills the body with a pattern that repeats only every 251 bytes, starting 0, 138, 25. A block of
// 8192 bytes lost, doubled or swapped would therefore shift the values and show in a comparison.
std::string archiveBody(std::size_t size) {
    std::string body(size, '\0');
    for (std::size_t index = 0; index < size; ++index) body[index] = static_cast<char>((index * 7919) % 251);
    return body;
}

TEST_F(UpdateTransferSoupTest, ADownloadLandsInANewPrivateFileWithItsProgress) {
    // The 17 extra bytes make the last piece an odd one. The limit passed below is exactly the
    // body's size, which must still be accepted.
    const std::string body = archiveBody(3 * 1024 * 1024 + 17);
    ReplyServer server(ok(body));
    const std::string destination = folder / "release-archive";
    const auto outcome = download(server.url("/Tallowmere-43.tar.gz"), destination, body.size());
    ASSERT_TRUE(outcome.arrived);
    ASSERT_FALSE(outcome.error) << outcome.error->description;
    std::ifstream file(destination, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of binary data.
    EXPECT_TRUE(written == body);
    EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_FALSE(outcome.progress.empty());
    EXPECT_GT(outcome.progress.size(), 1U) << "a body of megabytes arrives in pieces";
    // Sorted counts that end at the body's size show that progress reports running totals, not the
    // size of each piece.
    EXPECT_TRUE(std::is_sorted(outcome.progress.begin(), outcome.progress.end()));
    EXPECT_EQ(outcome.progress.back(), body.size());
    EXPECT_EQ(server.paths(), std::vector<std::string>{"/Tallowmere-43.tar.gz"});
    EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(UpdateTransferSoupTest, RefusedDownloadsLeaveNoFile) {
    const std::string body = archiveBody(200'000);
    struct Case {
        const char* what;
        Reply reply;
        std::uint64_t limit;
        TransferErrorCode code;
    };
    // With a body of 200,000 bytes, the first two cases allow 199,999, once with the length
    // announced and once without. The third announces 200,000 and sends 100,000 before closing.
    // The last has a limit that would fit, so only the status can refuse it.
    const std::vector<Case> cases = {
        {"a body longer than announced in the feed", ok(body), body.size() - 1, TransferErrorCode::tooLong},
        {"a longer body without a length",
         {"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", body}, body.size() - 1, TransferErrorCode::tooLong},
        {"a body cut short",
         {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n",
          body.substr(0, body.size() / 2)},
         body.size(), TransferErrorCode::incomplete},
        {"not found", {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\n", "not found"},
         body.size(), TransferErrorCode::httpStatus},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        ReplyServer server(test.reply);
        // All cases share this path. A file left by one would make the next fail with localFile
        // instead of its own code.
        const std::string destination = folder / "refused";
        const auto outcome = download(server.url("/a.tar.gz"), destination, test.limit);
        ASSERT_TRUE(outcome.arrived);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain, kTransferErrorDomain);
        EXPECT_EQ(outcome.error->code, static_cast<long>(test.code)) << outcome.error->description;
        // symlink_status does not follow links, so even a dangling link left at the path would be
        // noticed.
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
        // Bytes beyond the limit must not be reported as received, even when the server sends
        // them.
        for (const auto received : outcome.progress) EXPECT_LE(received, test.limit);
    }
    EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(UpdateTransferSoupTest, AnExistingDestinationIsNeverOverwritten) {
    ReplyServer server(ok("new"));
    const std::string destination = folder.write("taken", "the person's file");
    // Three bytes against a limit of 100: only the existing file can be the reason for the
    // failure.
    const auto outcome = download(server.url("/a.tar.gz"), destination, 100);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, static_cast<long>(TransferErrorCode::localFile));
    std::ifstream file(destination);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()),
              "the person's file");
    // No request was recorded, so the destination is claimed before the server is asked.
    EXPECT_TRUE(server.paths().empty());
}

TEST_F(UpdateTransferSoupTest, CancellingStopsTheDownloadAndRemovesItsFile) {
    // A server that sends its head and a first piece, then waits.
    LoopbackListener slow([](int fd, const std::atomic<bool>& stopping) {
        std::string head;
        if (!readRequestHead(fd, head)) return;
        // Announces 1,000,000 bytes but sends 1,000, so the download can neither complete nor fail
        // by itself while the connection stays open.
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n");
        sendAll(fd, std::string(1000, 'x'));
        // Wakes at least every 50 ms to look at the stop flag; a recv of 0 or less means the
        // client has hung up.
        while (!stopping) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 50) > 0) {
                char byte;
                if (::recv(fd, &byte, 1, 0) <= 0) return;
            }
        }
    });
    const std::string destination = folder / "cancelled";
    // Cancels from inside the progress callback, the most delicate moment. The completion must
    // still run, once, with the cancelled code.
    const auto outcome = download(slow.url("/a.tar.gz"), destination, 1'000'000,
                                  [](std::shared_ptr<Transfer>& transfer) { transfer->cancel(); });
    ASSERT_TRUE(outcome.arrived);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code, static_cast<long>(TransferErrorCode::cancelled));
    EXPECT_FALSE(fs::exists(fs::symlink_status(destination)));
}

TEST_F(UpdateTransferSoupTest, FetchesADocumentWithinItsLimit) {
    const std::string feed = R"({"releases": []})";
    ReplyServer server(ok(feed));
    const auto body = fetch(server.url("/feed.json"), 1024);
    ASSERT_TRUE(body) << body.error().description;
    EXPECT_EQ(*body, feed);
    // The feed is 16 bytes long, so a limit of 15 is one too few.
    const auto tooLong = fetch(server.url("/feed.json"), feed.size() - 1);
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().code, static_cast<long>(TransferErrorCode::tooLong));
    EXPECT_EQ(proxy.connections(), 0);
}

TEST_F(UpdateTransferSoupTest, NobodyListeningIsUnreachable) {
    int port = 0;
    {
        // Takes a port from the system and gives it up at the end of the block, which leaves a
        // port number where nothing listens.
        LoopbackListener closed([](int, const std::atomic<bool>&) {});
        port = closed.port();
    }
    const auto body = fetch("http://127.0.0.1:" + std::to_string(port) + "/feed.json", 1024);
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().code, static_cast<long>(TransferErrorCode::unreachable));
    EXPECT_EQ(proxy.connections(), 0);
}

// A remote host is reached the way the system says: here through the environment's proxy,
// which answers for it.
TEST_F(UpdateTransferSoupTest, ARemoteHostGoesThroughTheSystemProxy) {
    const std::string feed = R"({"releases": []})";
    // A plain reply server can play the proxy, because a client sends a proxy an ordinary request
    // with the full URL in its first line.
    ReplyServer forwardingProxy(ok(feed));
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::setenv(name, forwardingProxy.url("").c_str(), 1);
    }
    // Made anew after the variables changed, because the fixture's own object was created while
    // they named the dead proxy.
    transfers = makeUpdateTransferSoup();
    const auto body = fetch("http://updates.example/tallowmere/feed.json", 1024);
    ASSERT_TRUE(body) << body.error().description;
    EXPECT_EQ(*body, feed);
    // The full URL in the request line shows that the request came as one to a proxy. Names under
    // .example are reserved, so no real host could have given this answer.
    EXPECT_EQ(forwardingProxy.paths(), std::vector<std::string>{"http://updates.example/tallowmere/feed.json"});
}

}  // namespace
}  // namespace tallowmere::testing
