#include <gtest/gtest.h>

#include "common/Url.h"

namespace tallowmere {
namespace {

using Text = std::optional<std::string>;

struct Split {
    std::string text;
    Text scheme, user, password, host, port;
    std::string path;
    Text query, fragment;
};

TEST(UrlTest, SplitsComponentsExactlyAsWritten) {
    const std::vector<Split> cases = {
        {"http://127.0.0.1:5000", "http", {}, {}, "127.0.0.1", "5000", "", {}, {}},
        {"http://127.0.0.1:5000/", "http", {}, {}, "127.0.0.1", "5000", "/", {}, {}},
        // Scheme and host keep their letter case.
        {"HTTP://LocalHost:80/A", "HTTP", {}, {}, "LocalHost", "80", "/A", {}, {}},
        // An empty port is not the same as none.
        {"http://localhost:/", "http", {}, {}, "localhost", "", "/", {}, {}},
        {"http://localhost/", "http", {}, {}, "localhost", {}, "/", {}, {}},
        {"http://[::1]:8080/x", "http", {}, {}, "[::1]", "8080", "/x", {}, {}},
        {"http://user:pw@localhost:1/p?q=1#frag", "http", "user", "pw", "localhost", "1", "/p", "q=1", "frag"},
        {"http://user@localhost:1", "http", "user", {}, "localhost", "1", "", {}, {}},
        {"http://@localhost:1", "http", "", {}, "localhost", "1", "", {}, {}},
        {"http://localhost:1?", "http", {}, {}, "localhost", "1", "", "", {}},
        {"http://localhost:1#", "http", {}, {}, "localhost", "1", "", {}, ""},
        {"http:///path", "http", {}, {}, "", {}, "/path", {}, {}},
        {"mailto:someone@example.org", "mailto", {}, {}, {}, {}, "someone@example.org", {}, {}},
        {"tallowmere://incident/0123", "tallowmere", {}, {}, "incident", {}, "/0123", {}, {}},
        {"//localhost:5/x", {}, {}, {}, "localhost", "5", "/x", {}, {}},
        {"relative/path?x#y", {}, {}, {}, {}, {}, "relative/path", "x", "y"},
        {"", {}, {}, {}, {}, {}, "", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = Url::parse(c.text);
        ASSERT_TRUE(url.has_value());
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->path, c.path);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->fragment, c.fragment);
        EXPECT_EQ(url->toString(), c.text);
    }
}

TEST(UrlTest, RefusesTextThatIsNoUrl) {
    for (const std::string text : {
             "http://local host:5000/",  // space
             "http://localhost:50a0/",   // port not digits
             "http://localhost:5000/%zz",
             "http://localhost:5000/%4",
             "http://[::1:5000/",        // unclosed bracket
             "http://[::1]x:5000/",
             "http://[localhost]:5000/",
             "http://[1:2:3:4:5:6:7:8:9]/",
             "http://[1::2::3]/",
             "http://a@b@localhost:1/",
             "1http://localhost/",       // a scheme must begin with a letter; then the colon is in a relative path
             "http://localhost:1/<script>",
             "http://localhost:1/#a#b",
             "http://h\xC3\xA9:1/",      // non-ASCII
             "http://localhost:1/\n",
         }) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Url::parse(text).has_value());
    }
}

TEST(UrlTest, AcceptsBracketedAddressForms) {
    for (const std::string text : {"http://[::1]:1/", "http://[2001:db8::7]/", "http://[::ffff:127.0.0.1]:1/",
                                   "http://[1:2:3:4:5:6:7:8]/", "http://[v1.fe]/"}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(Url::parse(text).has_value());
    }
}

TEST(UrlTest, PortNumber) {
    EXPECT_EQ(Url::parse("http://h:5000")->portNumber(), 5000u);
    EXPECT_EQ(Url::parse("http://h:05000")->portNumber(), 5000u);
    EXPECT_EQ(Url::parse("http://h:0")->portNumber(), 0u);
    EXPECT_EQ(Url::parse("http://h:65536")->portNumber(), 65536u);
    EXPECT_EQ(Url::parse("http://h:")->portNumber(), std::nullopt);
    EXPECT_EQ(Url::parse("http://h")->portNumber(), std::nullopt);
    EXPECT_EQ(Url::parse("http://h:99999999999999999999")->portNumber(), std::nullopt);
}

TEST(UrlTest, NewFragmentIsPercentEncodedWhereAFragmentMayNotHoldACharacter) {
    const Url base = *Url::parse("http://127.0.0.1:5000/#old");
    EXPECT_EQ(base.withFragment("launch=abc&target=incident/0f").toString(),
              "http://127.0.0.1:5000/#launch=abc&target=incident/0f");
    EXPECT_EQ(base.withFragment("a b#c%d\xC3\xA9").toString(), "http://127.0.0.1:5000/#a%20b%23c%25d%C3%A9");
    EXPECT_EQ(base.withFragment("").toString(), "http://127.0.0.1:5000/#");
    EXPECT_EQ(base.withFragment(std::nullopt).toString(), "http://127.0.0.1:5000/");
    // Whatever goes in comes back as a parsable URL.
    EXPECT_TRUE(Url::parse(base.withFragment("<>\"{}|\\^`\x01").toString()).has_value());
}

TEST(UrlTest, AppendingPathComponentKeepsOneSlash) {
    EXPECT_EQ(Url::parse("http://h:1")->appendingPathComponent("api/health").toString(), "http://h:1/api/health");
    EXPECT_EQ(Url::parse("http://h:1/")->appendingPathComponent("api/health").toString(), "http://h:1/api/health");
    EXPECT_EQ(Url::parse("http://h:1/base?q#f")->appendingPathComponent("api/health").toString(),
              "http://h:1/base/api/health?q#f");
}

}  // namespace
}  // namespace tallowmere
