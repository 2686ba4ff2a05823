// The URL parser: whatever it accepts it must rebuild byte for byte, and a bracketed IPv6 host
// is accepted exactly when the C library's inet_pton accepts the address inside the brackets.

#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "common/Url.h"

using tallowmere::Url;

namespace {

bool libcAcceptsIpv6(const std::string& text) {
    in6_addr address{};
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string percentDecode(std::string_view text) {
    std::string decoded;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

void checkParsedUrl(std::string_view text, const Url& url) {
    FUZZ_CHECK(url.toString() == text, "a parsed URL rebuilds to the text it came from");
    const auto again = Url::parse(url.toString());
    FUZZ_CHECK(again && *again == url, "a rebuilt URL parses to the same components");

    if (url.host && !url.host->empty() && url.host->front() == '[') {
        const std::string inside = url.host->substr(1, url.host->size() - 2);
        const bool future = !inside.empty() && (inside.front() == 'v' || inside.front() == 'V');
        if (!future) FUZZ_CHECK(libcAcceptsIpv6(inside), "an accepted bracketed host is an IPv6 address");
    }

    if (url.port && !url.port->empty() && url.port->size() <= 9) {
        FUZZ_CHECK(url.portNumber() == static_cast<std::uint32_t>(std::stoul(*url.port)),
                   "the port number is the decimal value of the port text");
    }
}

// Whatever fragment is set, the URL stays parsable and the fragment decodes to what was set.
void checkNewFragment(const Url& url, std::string_view fragment) {
    const Url changed = url.withFragment(std::string(fragment));
    FUZZ_CHECK(changed.fragment && percentDecode(*changed.fragment) == fragment,
               "an encoded fragment decodes to the text that was set");
    const auto parsed = Url::parse(changed.toString());
    FUZZ_CHECK(parsed && *parsed == changed, "a URL with a new fragment parses back to itself");
}

// The input as an address made of the characters IPv6 text uses: those stay, any other byte
// becomes one of them (colons and dots weighted up).
std::string addressText(const std::uint8_t* data, std::size_t size) {
    static constexpr std::string_view kAlphabet = "0123456789abcdefABCDEF::::::....";
    std::string text;
    text.reserve(size);
    for (std::size_t i = 0; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        text += kAlphabet.find(c) != std::string_view::npos ? c : kAlphabet[data[i] % kAlphabet.size()];
    }
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto url = Url::parse(text)) {
        checkParsedUrl(text, *url);
        checkNewFragment(*url, text);
    }

    if (size <= 64) {
        const std::string address = addressText(data, size);
        const auto url = Url::parse("http://[" + address + "]:8080/");
        if (url.has_value() != libcAcceptsIpv6(address)) {
            std::fprintf(stderr, "address \"%s\": parser %s, inet_pton %s\n", address.c_str(),
                         url ? "accepts" : "refuses", url ? "refuses" : "accepts");
        }
        FUZZ_CHECK(url.has_value() == libcAcceptsIpv6(address),
                   "a bracketed host is accepted exactly when inet_pton accepts it");
    }
    return 0;
}
