// The session-bus questions of the notification status: which addresses the light status takes,
// and its exchanges with a real dbus-daemon and with sockets that refuse or never answer.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "platform/linux/LinuxPorts.h"
#include "platform/linux/notifications/SessionBusQuery.h"
#include "support/FakeProcessEnvironment.h"
#include "unit/TemporaryFolder.h"

namespace tallowmere {
namespace {

using testing::TemporaryFolder;
using Clock = std::chrono::steady_clock;
using NameState = SessionBusQuery::NameState;

// Serves as both the bus name and the interface name in the calls below.
constexpr const char* kNotifications = "org.freedesktop.Notifications";

TEST(SessionBusAddress, TakesOnlyUnixSocketsAndLeavesTheRestToGio) {
    struct Case {
        const char* address;
        bool sockets;
    };
    // One entry of another transport spoils the whole list, even after a usable socket. A trailing
    // semicolon is harmless, but a lone one names no socket. An escape needs two hex digits: "%20"
    // and "%2c" pass, "%2" and "%zz" do not. An entry needs a path or an abstract name, not both.
    const std::vector<Case> cases = {
        {"unix:path=/run/user/1000/bus", true},
        {"unix:path=/tmp/dbus-x,guid=0123456789abcdef0123456789abcdef", true},
        {"unix:abstract=/tmp/dbus-Q", true},
        {"unix:path=/tmp/a%20b%2c", true},
        {"unix:abstract=one;unix:path=/two;", true},
        {"", false},
        {";", false},
        {"tcp:host=localhost,port=1234", false},
        {"unix:path=/a;tcp:host=localhost,port=1", false},
        {"autolaunch:", false},
        {"unix:tmpdir=/tmp", false},
        {"unix:runtime=yes", false},
        {"unix:path=/a,abstract=b", false},
        {"unix:path=", false},
        {"unix:path=/a%2", false},
        {"unix:path=/a%zz", false},
        {"unix:path", false},
        {"unix:guid=0123", false},
        {"unix:", false},
    };
    for (const auto& c : cases) EXPECT_EQ(busAddressNamesOnlySockets(c.address), c.sockets) << c.address;
}

TEST(SessionBusAddress, FoundLikeGioFindsIt) {
    const TemporaryFolder folder;
    const auto files = makeLinuxFileSystem();
    // The blank is deliberate: it must come out as "%20" in the address, so a path pasted in
    // without escaping fails the test.
    const std::string runtime = folder / "run time";
    std::filesystem::create_directory(runtime);
    struct Case {
        const char* name;
        std::map<std::string, std::string> variables;
        bool socketExists;
        std::optional<std::string> expected;
    };
    // An address in the variable decides the matter even when it can't be used: the TCP case
    // expects no result although the socket file exists.
    const std::vector<Case> cases = {
        {"the variable wins", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/x"}, {"XDG_RUNTIME_DIR", runtime}}, true,
         "unix:path=/x"},
        {"a variable for another transport is GIO's", {{"DBUS_SESSION_BUS_ADDRESS", "tcp:host=h,port=1"}}, true,
         std::nullopt},
        {"the runtime socket, escaped", {{"XDG_RUNTIME_DIR", runtime}}, true,
         "unix:path=" + (folder / "") + "run%20time/bus"},
        {"no runtime socket", {{"XDG_RUNTIME_DIR", runtime}}, false, std::nullopt},
        {"no runtime folder", {}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        // The cases share one folder, so the file is created or removed each time instead of
        // relying on what the previous case left. An ordinary empty file is enough, since nothing
        // connects to it here.
        if (c.socketExists) {
            std::ofstream(runtime + "/bus");
        } else {
            std::filesystem::remove(runtime + "/bus");
        }
        // Supplies the variables itself, so the session in which the tests run can't change the
        // outcome.
        FakeProcessEnvironment process;
        process.variables = c.variables;
        EXPECT_EQ(sessionBusSocketAddress(process, *files), c.expected) << c.name;
    }
}

// A real dbus-daemon on a socket of its own, with a folder of activatable services.
class PrivateBus {
public:
    // The folder, configuration and service file must exist before the fork, because the daemon
    // reads them as it starts. The constructor returns after the daemon has reported its address,
    // so a test can connect at once.
    explicit PrivateBus(const TemporaryFolder& folder) : socket_(folder / "bus") {
        std::filesystem::create_directory(folder / "services");
        // The stream is a temporary and closes at the end of the statement, so the whole text is
        // on disk before the daemon opens it.
        std::ofstream(folder / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:path=" << socket_ << "</listen><auth>EXTERNAL</auth>"
            << "<servicedir>" << (folder / "services") << "</servicedir>"
            << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            << "<allow own=\"*\"/></policy></busconfig>";
        // The name merely has to be listed as activatable. No test starts the service, so a
        // program that exits at once will do.
        std::ofstream(folder / "services/org.example.Activatable.service")
            << "[D-BUS Service]\nName=org.example.Activatable\nExec=/bin/false\n";
        int ready[2];
        // With no pipe there is no daemon: the process id stays -1 and the destructor has nothing
        // to stop.
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        // The child keeps the writing end open through exec and passes its number to the daemon.
        // If exec fails, the child leaves through _exit, which runs none of the test program's
        // exit handlers.
        if (pid_ == 0) {
            ::close(ready[0]);
            const std::string config = "--config-file=" + (folder / "bus.conf");
            const std::string print = "--print-address=" + std::to_string(ready[1]);
            ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", print.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(ready[1]);
        // The daemon prints its address once it listens.
        char buffer[512];
        // Blocks until the first bytes or the end of the pipe, and retries when a signal
        // interrupts. The parent has closed its own writing end by now, so a daemon that fails to
        // start ends the wait instead of hanging it. The text is dropped, because the address is
        // already known from the configuration.
        while (::read(ready[0], buffer, sizeof buffer) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    // Waiting after the signal reaps the child and makes sure it is gone before the test's folder
    // is removed.
    ~PrivateBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would signal and reap the same process a second time.
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address() const { return "unix:path=" + socket_; }

private:
    std::string socket_;
    pid_t pid_ = -1;
};

// A generous deadline for exchanges that should finish quickly; it keeps a stuck test from hanging
// forever. The steady clock is unaffected by changes to the system time.
Clock::time_point soon() { return Clock::now() + std::chrono::seconds(20); }

TEST(SessionBusQuery, AsksARealBusAboutNames) {
    // Declared before the bus, so the folder is destroyed after the daemon that uses it.
    const TemporaryFolder folder;
    const PrivateBus bus(folder);
    auto query = SessionBusQuery::connect(bus.address(), soon());
    ASSERT_TRUE(query) << query.error().description;
    struct Case {
        std::string name;
        NameState expected;
    };
    // The bus owns its own name; the service folder makes one name activatable; nobody has the
    // notification service here; the bus answers NameHasOwner for an invalid name with an error,
    // which counts as not owned. One connection answers several questions in turn.
    for (const auto& c : std::vector<Case>{{"org.freedesktop.DBus", NameState::owned},
                                           {"org.example.Activatable", NameState::activatable},
                                           {kNotifications, NameState::absent},
                                           {"not a name", NameState::absent}}) {
        const auto answer = (*query)->nameState(c.name);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().description;
        EXPECT_EQ(*answer, c.expected) << c.name;
    }
    // Asked after an error answer, which shows that a refused question leaves the connection
    // usable.
    const auto names = (*query)->callForStrings("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                                "ListNames");
    ASSERT_TRUE(names) << names.error().description;
    // The list also holds the unique names of connections, which vary, so one known entry is
    // looked for instead of comparing the whole list.
    EXPECT_NE(std::find(names->begin(), names->end(), "org.freedesktop.DBus"), names->end());
    // A call to nobody, and a call whose answer is not a list of strings.
    const auto nobody = (*query)->callForStrings(kNotifications, "/org/freedesktop/Notifications", kNotifications,
                                                 "GetCapabilities");
    ASSERT_FALSE(nobody);
    // Searching backwards from position 0 tests for a prefix. The daemon's own wording after the
    // error name is left out of the comparison.
    EXPECT_EQ(nobody.error().description.rfind("The bus answered with org.freedesktop.DBus.Error.ServiceUnknown", 0), 0u)
        << nobody.error().description;
    // GetId succeeds on the bus but returns a single string, so the error must come from checking
    // the answer's type.
    const auto identifier = (*query)->callForStrings("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                     "org.freedesktop.DBus", "GetId");
    ASSERT_FALSE(identifier);
    EXPECT_EQ(identifier.error().description, "The bus answered GetId with something else than a list of strings");
}

TEST(SessionBusQuery, TriesTheAddressesInOrder) {
    const TemporaryFolder folder;
    const PrivateBus bus(folder);
    // No socket exists at the first path, so a connection proves that the second address was
    // tried.
    auto query = SessionBusQuery::connect("unix:path=" + (folder / "nobody-listens") + ";" + bus.address(), soon());
    ASSERT_TRUE(query) << query.error().description;
    const auto answer = (*query)->nameState("org.freedesktop.DBus");
    ASSERT_TRUE(answer) << answer.error().description;
    EXPECT_EQ(*answer, NameState::owned);
}

TEST(SessionBusQuery, WithoutABusNothingIsAnswered) {
    const TemporaryFolder folder;
    // The third path has 201 characters, more than a Unix socket address can hold, so it fails for
    // its length and not for a missing file.
    for (const std::string& address : {"unix:path=" + (folder / "absent"), std::string("unix:abstract=tallowmere-test-absent"),
                                      "unix:path=/" + std::string(200, 'x')}) {
        auto query = SessionBusQuery::connect(address, soon());
        // The failure may show while connecting or at the first question; both count, as long as
        // no answer is produced.
        if (!query) {
            EXPECT_EQ(query.error().description, "Cannot connect to the session bus") << address;
            continue;
        }
        EXPECT_FALSE((*query)->nameState(kNotifications)) << address;
    }
}

// Listens on a socket and answers one connection with fixed bytes, then hangs up or stays
// silent; or does not even accept.
class FakeBusServer {
public:
    // What follows the fixed bytes: the end of the stream, or an open connection on which nothing
    // more arrives.
    enum class Then { hangUp, staySilent };

    // The socket is already listening when the constructor returns, so a client can connect before
    // the thread reaches accept. An absent answer starts no thread, while an empty one accepts and
    // sends nothing.
    FakeBusServer(const TemporaryFolder& folder, std::optional<std::string> answer, Then then = Then::hangUp)
        : path_(folder / "fake-bus") {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds. The structure was zeroed, so the name
        // stays terminated.
        std::strncpy(name.sun_path, path_.c_str(), sizeof name.sun_path - 1);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&name), sizeof name);
        ::listen(listener_, 4);
        // Without an answer nobody even accepts: the kernel still completes the connection.
        if (answer) {
            // The answer is copied into the thread, because the parameter is gone once the
            // constructor returns. The thread also keeps a pointer to this object, which must
            // therefore stay in place.
            thread_ = std::thread([this, answer = *answer, then] {
                connection_ = ::accept(listener_, nullptr, nullptr);
                if (connection_ < 0) return;
                (void)::send(connection_, answer.data(), answer.size(), MSG_NOSIGNAL);
                // Closes just the sending direction: the client reads the fixed bytes and then the
                // end of the stream. The descriptor itself stays open until the destructor.
                if (then == Then::hangUp) ::shutdown(connection_, SHUT_WR);
            });
        }
    }
    // The order matters. Shutting the listener down wakes a thread still waiting in accept, so the
    // join can finish, and the connection is read and closed only after the thread that sets it
    // has ended.
    ~FakeBusServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
        // Closing a socket leaves its file behind, and binding to an existing path fails. The
        // loops below start one server after another in the same folder.
        std::filesystem::remove(path_);
    }
    FakeBusServer(const FakeBusServer&) = delete;
    FakeBusServer& operator=(const FakeBusServer&) = delete;

    std::string address() const { return "unix:path=" + path_; }

private:
    std::string path_;
    int listener_ = -1;
    int connection_ = -1;
    std::thread thread_;
};

TEST(SessionBusQuery, GivesUpOnABusThatNeverAnswersByItsDeadline) {
    const TemporaryFolder folder;
    // sd-bus sends a NUL byte and the EXTERNAL line, then waits for this.
    const std::string ok = "OK " + std::string(32, 'a') + "\r\n";
    // Silent from the start (not even accepted), silent after accepting, silent after authentication.
    for (const auto& answer : std::vector<std::optional<std::string>>{std::nullopt, "", ok}) {
        const FakeBusServer server(folder, answer, FakeBusServer::Then::staySilent);
        // The deadline given here also bounds the later question. Connecting succeeds even if
        // nobody accepts, since the kernel queues the connection, so the timeout appears in
        // nameState.
        auto query = SessionBusQuery::connect(server.address(), Clock::now() + std::chrono::milliseconds(200));
        ASSERT_TRUE(query) << query.error().description;
        const auto state = (*query)->nameState(kNotifications);
        ASSERT_FALSE(state);
        EXPECT_EQ(state.error().description, "The session bus did not answer in time");
    }
}

TEST(SessionBusQuery, ABusThatRefusesOrHangsUpAnswersNothing) {
    const TemporaryFolder folder;
    // A refusal, no bytes at all, and an OK without the server's identifier, each followed by the
    // end of the stream.
    for (const std::string& answer : std::vector<std::string>{"REJECTED EXTERNAL\r\n", "", "OK\r\n"}) {
        const FakeBusServer server(folder, answer, FakeBusServer::Then::hangUp);
        // The deadline is far away, so the error expected below comes from the lost connection and
        // not from running out of time.
        auto query = SessionBusQuery::connect(server.address(), soon());
        // Connecting doesn't wait for authentication to finish; a refusal shows up at the first
        // question.
        ASSERT_TRUE(query) << query.error().description;
        const auto state = (*query)->nameState(kNotifications);
        ASSERT_FALSE(state) << answer;
        // sd-bus ends the calls of a lost connection with an error reply of its own.
        EXPECT_EQ(state.error().description, "The bus answered with org.freedesktop.DBus.Error.NoReply: Connection terminated")
            << answer;
    }
}

}  // namespace
}  // namespace tallowmere
