// The minimal D-Bus client that the notification status uses instead of GIO: the addresses it
// speaks, the replies it accepts, and its exchanges with a real dbus-daemon and with small fake
// servers that answer wrongly or not at all.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <thread>

#include "platform/linux/notifications/MinimalBusClient.h"
#include "platform/linux/notifications/MinimalBusMessage.h"
#include "unit/TemporaryFolder.h"

namespace tallowmere {
namespace {

using testing::TemporaryFolder;
using Clock = std::chrono::steady_clock;

// Tests the client in two layers. Hand-built bytes go straight to the address parser and the
// message decoder; then whole connections run against a real daemon or a scripted server on a Unix
// socket. `Bytes` writes aligned values, `Reply` joins them into a message, and both the decoder
// tests and `FakeBusServer` consume the result. A server must be up before a client connects, so
// the constructors see to the socket before they return, and the folder that holds it must outlive
// them.
constexpr const char* kNotifications = "org.freedesktop.Notifications";
const std::string kGuid(32, 'a');

// Little-endian message pieces, written by hand so that the tests do not trust the encoder.
struct Bytes {
    std::string data;
    // Alignment counts from the start of `data`, so the result is right only if that start falls
    // on a suitable boundary of the message. After 5 bytes, `pad(4)` adds 3 zeros.
    Bytes& pad(std::size_t alignment) {
        while (data.size() % alignment != 0) data.push_back('\0');
        return *this;
    }
    Bytes& byte(unsigned value) {
        data.push_back(static_cast<char>(value));
        return *this;
    }
    Bytes& u32(std::uint32_t value) {
        pad(4);
        for (int shift = 0; shift < 32; shift += 8) data.push_back(static_cast<char>(value >> shift));
        return *this;
    }
    // The length leaves out the closing NUL: "abc" gives 03 00 00 00, the three letters and a 0, 8
    // bytes in all.
    Bytes& str(const std::string& value) {
        u32(static_cast<std::uint32_t>(value.size()));
        data += value;
        return byte(0);
    }
};

// A reply as a fake bus sends it; each setter makes it wrong in one way, or sets its contents.
struct Reply {
    // The first call on a connection has serial 1, so the default fits the answer to Hello; the
    // answers after it need 2 and 3.
    std::uint32_t replySerial_ = 1;
    std::string signature_;
    std::string body_;
    unsigned type_ = kBusMethodReturn;
    unsigned version_ = 1;
    std::optional<std::uint32_t> bodyLength_;  // what the header claims, when not the truth

    Reply& replySerial(std::uint32_t value) { replySerial_ = value; return *this; }
    Reply& signature(std::string value) { signature_ = std::move(value); return *this; }
    Reply& body(std::string value) { body_ = std::move(value); return *this; }
    Reply& type(unsigned value) { type_ = value; return *this; }
    Reply& version(unsigned value) { version_ = value; return *this; }
    Reply& bodyLength(std::uint32_t value) { bodyLength_ = value; return *this; }

    // Builds the fields behind 16 empty bytes, the size of the fixed header, so that padding
    // counts from the start of the message. The header is filled in last because it holds the
    // length of the fields.
    std::string bytes() const {
        Bytes fields;
        fields.data.assign(16, '\0');
        // A header field is a code, a signature and a value. Here the four bytes at 16 to 19 bring
        // the number to offset 20, so `u32` adds no padding.
        fields.byte(5).byte(1).byte('u').byte(0).u32(replySerial_);
        if (!signature_.empty()) {
            fields.pad(8).byte(8).byte(1).byte('g').byte(0).byte(static_cast<unsigned>(signature_.size()));
            fields.data += signature_;
            fields.byte(0);
        }
        // Taken before the last padding, which the protocol does not count. With signature "b" the
        // fields end at 31, so the length is 15 and the body starts at 32.
        const auto fieldsLength = static_cast<std::uint32_t>(fields.data.size() - 16);
        fields.pad(8);
        std::string message = fields.data + body_;
        Bytes start;
        start.byte('l').byte(type_).byte(0).byte(version_);
        start.u32(bodyLength_.value_or(static_cast<std::uint32_t>(body_.size()))).u32(7).u32(fieldsLength);
        message.replace(0, 16, start.data);
        return message;
    }
};

std::string stringBody(const std::string& value) { return Bytes().str(value).data; }

// The length covers the elements and the padding between them, not itself. For {"a.b", ""} that is
// 8 + 5 = 13 bytes.
std::string stringArrayBody(const std::vector<std::string>& values) {
    Bytes elements;
    elements.data.assign(4, '\0');  // room for the length, so the alignment is the body's
    for (const auto& value : values) elements.str(value);
    Bytes length;
    length.u32(static_cast<std::uint32_t>(elements.data.size() - 4));
    return length.data + elements.data.substr(4);
}

TEST(BusSocketAddresses, ParsesTheUnixFormsAndLeavesTheRestToGio) {
    struct Case {
        const char* address;
        std::optional<std::vector<BusSocketAddress>> expected;
    };
    // One unusable entry voids the whole list: a good `unix:path=/a` followed by a tcp entry gives
    // nullopt. Escapes are decoded, so %20 becomes a space, and a cut or non-hexadecimal escape is
    // refused. A closing semicolon and an extra guid are accepted, but a guid alone names no
    // socket.
    const std::vector<Case> cases = {
        {"unix:path=/run/user/1000/bus", std::vector<BusSocketAddress>{{"/run/user/1000/bus", false}}},
        {"unix:path=/tmp/dbus-x,guid=0123456789abcdef0123456789abcdef", std::vector<BusSocketAddress>{{"/tmp/dbus-x", false}}},
        {"unix:abstract=/tmp/dbus-Q", std::vector<BusSocketAddress>{{"/tmp/dbus-Q", true}}},
        {"unix:path=/tmp/a%20b%2c", std::vector<BusSocketAddress>{{"/tmp/a b,", false}}},
        {"unix:abstract=one;unix:path=/two;", std::vector<BusSocketAddress>{{"one", true}, {"/two", false}}},
        {"", std::nullopt},
        {"tcp:host=localhost,port=1234", std::nullopt},
        {"unix:path=/a;tcp:host=localhost,port=1", std::nullopt},
        {"autolaunch:", std::nullopt},
        {"unix:tmpdir=/tmp", std::nullopt},
        {"unix:path=/a,abstract=b", std::nullopt},
        {"unix:path=", std::nullopt},
        {"unix:path=/a%2", std::nullopt},
        {"unix:path=/a%zz", std::nullopt},
        {"unix:guid=0123", std::nullopt},
        {"unix:", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseBusSocketAddresses(c.address), c.expected) << c.address;
}

TEST(BusMessage, EncodesACallThatDecodesBack) {
    const auto bytes = encodeBusMethodCall(BusMethodCall{3, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                         "org.freedesktop.DBus", "NameHasOwner", kNotifications});
    ASSERT_EQ(busMessageLength(bytes).value(), bytes.size());
    const auto message = decodeBusMessage(bytes);
    ASSERT_TRUE(message) << message.error().description;
    EXPECT_EQ(message->type, kBusMethodCall);
    EXPECT_EQ(message->signature, "s");
    EXPECT_EQ(busStringReply(*message).value(), kNotifications);
}

TEST(BusMessage, ReadsWellFormedReplies) {
    const auto boolean = decodeBusMessage(Reply().signature("b").body(Bytes().u32(1).data).bytes());
    ASSERT_TRUE(boolean);
    EXPECT_EQ(boolean->replySerial, 1u);
    EXPECT_TRUE(busBooleanReply(*boolean).value());
    // The empty name forces padding: its 5 bytes run from 12 to 16 in the body, and the third
    // string starts at 20. The last name has a two-byte UTF-8 character.
    const std::vector<std::string> names = {"a.b", "", "org.freedesktop.Notifications", "caf\xC3\xA9"};
    const auto list = decodeBusMessage(Reply().signature("as").body(stringArrayBody(names)).bytes());
    ASSERT_TRUE(list);
    EXPECT_EQ(busStringArrayReply(*list).value(), names);
    const auto empty = decodeBusMessage(Reply().signature("as").body(stringArrayBody({})).bytes());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(busStringArrayReply(*empty).value().empty());
}

TEST(BusMessage, RefusesMalformedReplies) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::string good = Reply().signature("b").body(Bytes().u32(1).data).bytes();
    auto withByte = [&](std::size_t at, char value) {
        auto bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // The offsets fall in the fixed header: 0 is the byte order, 8 the low byte of the serial and
    // 12 the low byte of the fields' length. Changing that length from 15 to 7 cuts into the first
    // field, which takes 8 bytes.
    const std::vector<Case> cases = {
        {"unknown byte order", withByte(0, 'x')},
        {"protocol version 2", Reply().signature("b").body(Bytes().u32(1).data).version(2).bytes()},
        {"serial 0", withByte(8, 0)},
        {"body shorter than its header says", Reply().signature("b").body(Bytes().u32(1).data).bodyLength(8).bytes()},
        {"truncated", good.substr(0, good.size() - 1)},
        {"reply without its serial", [&] {
             Bytes start;
             start.byte('l').byte(kBusMethodReturn).byte(0).byte(1).u32(0).u32(7).u32(0);
             return start.data;
         }()},
        {"header field past its array", withByte(12, 7)},
        {"body without a signature", Reply().body(Bytes().u32(1).data).bytes()},
    };
    for (const auto& c : cases) EXPECT_FALSE(decodeBusMessage(c.bytes)) << c.name;

    struct BodyCase {
        const char* name;
        std::string signature, body;
        bool boolean;  // read as the boolean reply, else as the string array
    };
    // Most lengths are right, so that another rule decides. The string with a NUL inside takes 4 +
    // 3 + 1 = 8 bytes and fits its array exactly; with an array of 4, the length of "abc" fits and
    // its letters do not. C0 AF is a two-byte spelling of '/', which UTF-8 forbids. 0xFFFFFFF0 is
    // 16 short of wrapping 32 bits, so a bounds check must not simply add to it.
    const std::vector<BodyCase> bodies = {
        {"boolean 2", "b", Bytes().u32(2).data, true},
        {"boolean of the wrong type", "u", Bytes().u32(1).data, true},
        {"boolean with bytes after it", "b", Bytes().u32(1).u32(0).data, true},
        {"array longer than the body", "as", Bytes().u32(64).str("a").data, false},
        {"string past the array", "as", Bytes().u32(4).str("abc").data, false},
        {"string without its NUL", "as", Bytes().u32(8).u32(3).byte('a').byte('b').byte('c').byte('d').data, false},
        {"NUL inside a string", "as", Bytes().u32(8).str(std::string("a\0c", 3)).data, false},
        {"invalid UTF-8", "as", Bytes().u32(8).str("a\xC3(").data, false},
        {"overlong UTF-8", "as", Bytes().u32(7).str("\xC0\xAF").data, false},
        {"string length beyond everything", "as", Bytes().u32(8).u32(0xFFFFFFF0u).u32(0).data, false},
    };
    for (const auto& c : bodies) {
        const auto message = decodeBusMessage(Reply().signature(c.signature).body(c.body).bytes());
        // These messages are sound as a whole; if decoding failed here, the row would say nothing
        // about the typed readers.
        ASSERT_TRUE(message) << c.name;
        EXPECT_FALSE(c.boolean ? busBooleanReply(*message).ok() : busStringArrayReply(*message).ok()) << c.name;
    }
}

// A real dbus-daemon on a socket of its own, with a folder of activatable services.
class PrivateBus {
public:
    explicit PrivateBus(const TemporaryFolder& folder) : socket_(folder / "bus") {
        std::filesystem::create_directory(folder / "services");
        std::ofstream(folder / "bus.conf")
            << "<busconfig><type>session</type><listen>unix:path=" << socket_ << "</listen><auth>EXTERNAL</auth>"
            << "<servicedir>" << (folder / "services") << "</servicedir>"
            << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
            << "<allow own=\"*\"/></policy></busconfig>";
        // Being listed is enough to make the name activatable; /bin/false could not serve it if it
        // were started.
        std::ofstream(folder / "services/org.example.Activatable.service")
            << "[D-BUS Service]\nName=org.example.Activatable\nExec=/bin/false\n";
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            const std::string config = "--config-file=" + (folder / "bus.conf");
            // The daemon gets the number of the pipe's write end, which stays open across `exec`
            // because the pipe was made without close-on-exec.
            const std::string print = "--print-address=" + std::to_string(ready[1]);
            ::execlp("dbus-daemon", "dbus-daemon", config.c_str(), "--nofork", print.c_str(), nullptr);
            ::_exit(127);
        }
        ::close(ready[1]);
        // The daemon prints its address once it listens.
        char buffer[512];
        // The address itself is dropped, since the path is known; what counts is the wait. The
        // parent has closed its write end, so if the daemon cannot start, the child's exit closes
        // the last one and `read` returns 0 instead of blocking.
        while (::read(ready[0], buffer, sizeof buffer) < 0 && errno == EINTR) {
        }
        ::close(ready[0]);
    }
    ~PrivateBus() {
        // The check matters: `kill` with -1 would signal every process that this user may signal.
        // Waiting afterwards reaps the child, and the folder, declared before the bus in the
        // tests, goes only after the daemon.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::vector<BusSocketAddress> sockets() const { return {{socket_, false}}; }

private:
    std::string socket_;
    pid_t pid_ = -1;
};

// A generous limit for exchanges that should end at once. It is a point in time, not a span, so
// one limit covers a whole connection attempt.
Clock::time_point soon() { return Clock::now() + std::chrono::seconds(20); }

TEST(MinimalBusClient, AsksARealBusAboutNames) {
    const TemporaryFolder folder;
    const PrivateBus bus(folder);
    auto client = MinimalBusClient::connect(bus.sockets(), ::getuid(), soon());
    ASSERT_TRUE(client) << client.error().description;
    EXPECT_TRUE((*client)->uniqueName().starts_with(":"));
    struct Case {
        std::string name;
        bool expected;
    };
    // The bus owns its own name; the service folder makes one name activatable; nobody has the
    // notification service here. One connection answers several questions in turn.
    for (const auto& c : std::vector<Case>{{"org.freedesktop.DBus", true},
                                           {(*client)->uniqueName(), true},
                                           {"org.example.Activatable", true},
                                           {kNotifications, false}}) {
        const auto answer = (*client)->nameOwnedOrActivatable(c.name);
        ASSERT_TRUE(answer) << c.name << ": " << answer.error().description;
        EXPECT_EQ(*answer, c.expected) << c.name;
    }
    // The bus answers NameHasOwner for an invalid name with an error, which counts as not owned,
    // as it does for the full centre; the list of activatable names still decides.
    const auto invalid = (*client)->nameOwnedOrActivatable("not a name");
    ASSERT_TRUE(invalid) << invalid.error().description;
    EXPECT_FALSE(*invalid);
}

TEST(MinimalBusClient, TriesTheAddressesInOrder) {
    const TemporaryFolder folder;
    const PrivateBus bus(folder);
    auto sockets = bus.sockets();
    // No socket exists at this path, so the first attempt fails and the client has to go on to the
    // second.
    sockets.insert(sockets.begin(), BusSocketAddress{folder / "nobody-listens", false});
    EXPECT_TRUE(MinimalBusClient::connect(sockets, ::getuid(), soon()));
}

TEST(MinimalBusClient, ARealBusRefusesAnotherUser) {
    const TemporaryFolder folder;
    const PrivateBus bus(folder);
    // The client claims a user id that is not the one the kernel reports for the socket, and
    // EXTERNAL authentication compares the two.
    const auto client = MinimalBusClient::connect(bus.sockets(), ::getuid() + 4242, soon());
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().description, "The session bus refused authentication");
}

TEST(MinimalBusClient, WithoutABusThereIsNothingToConnectTo) {
    const TemporaryFolder folder;
    for (const auto& sockets : std::vector<std::vector<BusSocketAddress>>{
             {}, {{folder / "absent", false}}, {{"tallowmere-test-absent", true}}, {{std::string(200, 'x'), false}}}) {
        // The lists are an empty one, a missing path, an abstract name without listener, and a
        // path of 200 bytes, which exceeds the 108 of `sun_path` on Linux. All must end in the
        // same error.
        const auto client = MinimalBusClient::connect(sockets, ::getuid(), soon());
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().description, "Cannot connect to the session bus");
    }
}

// Listens on a socket and answers one connection with fixed bytes, then hangs up or stays
// silent; or does not even accept.
class FakeBusServer {
public:
    enum class Then { hangUp, staySilent };

    // Binds and listens before the thread starts, so a client may connect as soon as the
    // constructor returns. The answer is sent without reading what the client says.
    FakeBusServer(const TemporaryFolder& folder, std::optional<std::string> answer, Then then = Then::hangUp)
        : path_(folder / "fake-bus") {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un name{};
        name.sun_family = AF_UNIX;
        std::strncpy(name.sun_path, path_.c_str(), sizeof name.sun_path - 1);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&name), sizeof name);
        ::listen(listener_, 4);
        // Without an answer nobody even accepts: the kernel still completes the connection.
        if (answer) {
            thread_ = std::thread([this, answer = *answer, then] {
                connection_ = ::accept(listener_, nullptr, nullptr);
                if (connection_ < 0) return;
                (void)::send(connection_, answer.data(), answer.size(), MSG_NOSIGNAL);
                // Closes the sending direction alone: the client can read the whole answer before
                // the end of file, and its own writes are not cut off.
                if (then == Then::hangUp) ::shutdown(connection_, SHUT_WR);
            });
        }
    }
    // Shutting the listener down wakes an `accept` that nobody has connected to, so `join` does
    // not wait on it forever. The descriptors are closed after the join because the thread uses
    // them until then.
    ~FakeBusServer() {
        ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (connection_ >= 0) ::close(connection_);
        ::close(listener_);
    }
    FakeBusServer(const FakeBusServer&) = delete;
    FakeBusServer& operator=(const FakeBusServer&) = delete;

    std::vector<BusSocketAddress> sockets() const { return {{path_, false}}; }

private:
    std::string path_;
    int listener_ = -1;
    int connection_ = -1;
    std::thread thread_;
};

TEST(MinimalBusClient, GivesUpOnABusThatNeverAnswersByItsDeadline) {
    const TemporaryFolder folder;
    const std::string ok = "OK " + kGuid + "\r\n";
    // Silent from the start, silent after authentication, and silent after a half message.
    for (const auto& answer : std::vector<std::optional<std::string>>{std::nullopt, ok, ok + Reply().signature("s").body(stringBody(":1.1")).bytes().substr(0, 20)}) {
        // The half message is 20 bytes: the fixed header and the first four bytes of the fields,
        // so the client knows a length and waits for the rest.
        const FakeBusServer server(folder, answer, FakeBusServer::Then::staySilent);
        const auto started = Clock::now();
        // 100 milliseconds from the start must cover connecting, authentication and Hello
        // together.
        const auto client = MinimalBusClient::connect(server.sockets(), ::getuid(), started + std::chrono::milliseconds(100));
        ASSERT_FALSE(client);
        EXPECT_EQ(client.error().description, "The session bus did not answer in time");
        EXPECT_LT(Clock::now() - started, std::chrono::seconds(10));  // bounded, not forever
        // Closing a Unix socket leaves its file behind, and binding to an existing path fails, so
        // the next server needs it gone.
        std::filesystem::remove(folder / "fake-bus");
    }
}

TEST(MinimalBusClient, RefusesWrongAnswersFromAFakeBus) {
    const TemporaryFolder folder;
    const std::string ok = "OK " + kGuid + "\r\n";
    const std::string hello = Reply().signature("s").body(stringBody(":1.1")).bytes();
    struct Case {
        const char* name;
        std::string answer;
        std::string error;
    };
    // The body for ":1.1" is 9 bytes; a header that says 4 leaves room for the string's length
    // alone. 0x7FFFFFFF is beyond the protocol's limit for a message, so the client must refuse it
    // from the header and not wait for the body. The 5000 letters have no line end, so reading the
    // answer needs a bound of its own.
    const std::vector<Case> cases = {
        {"rejected", "REJECTED EXTERNAL\r\n", "The session bus refused authentication"},
        {"OK without a GUID", "OK\r\n", "The session bus refused authentication"},
        {"OK with a short GUID", "OK 1234\r\n", "The session bus refused authentication"},
        {"OK with a GUID that is not hexadecimal", "OK " + std::string(32, 'z') + "\r\n",
         "The session bus refused authentication"},
        {"an endless line", std::string(5000, 'O'), "The session bus sent no authentication answer"},
        {"closed at once", "", "The session bus closed the connection"},
        {"closed after OK", ok, "The session bus closed the connection"},
        {"Hello answered by an error", ok + Reply().type(kBusError).bytes(), "The bus answered with "},
        {"Hello answered with a number", ok + Reply().signature("u").body(Bytes().u32(1).data).bytes(),
         "Malformed D-Bus message: expected a string, got \"u\""},
        {"a message of another protocol version", ok + Reply().signature("s").body(stringBody(":1.1")).version(2).bytes(),
         "Malformed D-Bus message: unknown protocol version"},
        {"a body longer than the header says", ok + Reply().signature("s").body(stringBody(":1.1")).bodyLength(4).bytes(),
         "Malformed D-Bus message: string"},
        {"a message too long for the protocol", ok + Reply().signature("s").body(stringBody(":1.1")).bodyLength(0x7FFFFFFF).bytes(),
         "Malformed D-Bus message: message too long"},
    };
    for (const auto& c : cases) {
        const FakeBusServer server(folder, c.answer);
        const auto client = MinimalBusClient::connect(server.sockets(), ::getuid(), soon());
        ASSERT_FALSE(client) << c.name;
        EXPECT_TRUE(client.error().description.starts_with(c.error)) << c.name << ": " << client.error().description;
        std::filesystem::remove(folder / "fake-bus");
    }
    // A fake bus that answers Hello well but then sends a reply with a bad array.
    const FakeBusServer server(folder, ok + hello + Reply().replySerial(2).signature("b").body(Bytes().u32(0).data).bytes() +
                                           Reply().replySerial(3).signature("as").body(Bytes().u32(64).data).bytes());
    auto client = MinimalBusClient::connect(server.sockets(), ::getuid(), soon());
    ASSERT_TRUE(client) << client.error().description;
    // The reply with serial 2 says that the name has no owner, so the client goes on to the
    // activatable names, serial 3. That array claims 64 bytes, but the body ends after its length.
    // The server sends all its replies together, so the client must not lose those behind the one
    // it is reading.
    const auto answer = (*client)->nameOwnedOrActivatable(kNotifications);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().description, "Malformed D-Bus message: array beyond the body");
}

}  // namespace
}  // namespace tallowmere
