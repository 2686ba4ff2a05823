#include "common/Url.h"

#include "common/Ipv6AddressText.h"

#include <limits>

namespace tallowmere {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isUnreserved(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }
bool isSubDelimiter(char c) {
    switch (c) {
        case '!': case '$': case '&': case '\'': case '(': case ')':
        case '*': case '+': case ',': case ';': case '=':
            return true;
        default:
            return false;
    }
}

// Whether every character of `text` is unreserved, a sub-delimiter, one of `extra`, or part
// of a well-formed percent escape.
bool consistsOf(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
            i += 2;
            continue;
        }
        if (isUnreserved(c) || isSubDelimiter(c) || extra.find(c) != std::string_view::npos) continue;
        return false;
    }
    return true;
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || !isAlpha(scheme.front())) return false;
    for (const char c : scheme) {
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') return false;
    }
    return true;
}

// "[" IPv6address "]", the address exactly as inet_pton(AF_INET6) reads it, or the RFC 3986
// IPvFuture form "[v" HEXDIG+ "." ... "]".
bool validBracketedHost(std::string_view host) {
    if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (inside.front() == 'v' || inside.front() == 'V') {
        const auto dot = inside.find('.');
        if (dot == std::string_view::npos || dot < 2 || dot + 1 == inside.size()) return false;
        for (std::size_t i = 1; i < dot; ++i) {
            if (!isHexDigit(inside[i])) return false;
        }
        const std::string_view rest = inside.substr(dot + 1);
        for (const char c : rest) {
            if (!isUnreserved(c) && !isSubDelimiter(c) && c != ':') return false;
        }
        return true;
    }
    return isIpv6AddressText(inside);
}

bool parseAuthority(std::string_view authority, Url& url) {
    const auto at = authority.find('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = authority.substr(0, at);
        if (!consistsOf(userInfo, ":")) return false;
        const auto colon = userInfo.find(':');
        url.user = std::string(userInfo.substr(0, colon));
        if (colon != std::string_view::npos) url.password = std::string(userInfo.substr(colon + 1));
        authority.remove_prefix(at + 1);
    }
    std::string_view host;
    std::string_view rest;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        if (!validBracketedHost(host)) return false;
        rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
    } else {
        const auto colon = authority.find(':');
        host = authority.substr(0, colon);
        if (!consistsOf(host, "")) return false;
        rest = colon == std::string_view::npos ? std::string_view{} : authority.substr(colon);
    }
    url.host = std::string(host);
    if (!rest.empty()) {
        const std::string_view port = rest.substr(1);
        for (const char c : port) {
            if (!isDigit(c)) return false;
        }
        url.port = std::string(port);
    }
    return true;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    Url url;

    // The scheme is the text before the first ":" if that text is a valid scheme and comes
    // before any "/", "?" or "#".
    const auto delimiter = text.find_first_of(":/?#");
    if (delimiter != std::string_view::npos && text[delimiter] == ':') {
        const std::string_view scheme = text.substr(0, delimiter);
        if (!validScheme(scheme)) return std::nullopt;
        url.scheme = std::string(scheme);
        text.remove_prefix(delimiter + 1);
    }

    const auto hash = text.find('#');
    if (hash != std::string_view::npos) {
        const std::string_view fragment = text.substr(hash + 1);
        if (!consistsOf(fragment, ":@/?")) return std::nullopt;
        url.fragment = std::string(fragment);
        text = text.substr(0, hash);
    }
    const auto question = text.find('?');
    if (question != std::string_view::npos) {
        const std::string_view query = text.substr(question + 1);
        if (!consistsOf(query, ":@/?")) return std::nullopt;
        url.query = std::string(query);
        text = text.substr(0, question);
    }

    if (text.substr(0, 2) == "//") {
        text.remove_prefix(2);
        const auto slash = text.find('/');
        if (!parseAuthority(text.substr(0, slash), url)) return std::nullopt;
        text = slash == std::string_view::npos ? std::string_view{} : text.substr(slash);
    }

    if (!consistsOf(text, ":@/")) return std::nullopt;
    // In a relative reference without authority the first segment may not hold a colon, or
    // it would read as a scheme.
    if (!url.scheme && !url.host) {
        const std::string_view first = text.substr(0, text.find('/'));
        if (first.find(':') != std::string_view::npos) return std::nullopt;
    }
    url.path = std::string(text);
    return url;
}

std::optional<std::uint32_t> Url::portNumber() const {
    if (!port || port->empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : *port) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::string Url::toString() const {
    std::string text;
    if (scheme) text += *scheme + ":";
    if (host) {
        text += "//";
        if (user || password) {
            text += user.value_or("");
            if (password) text += ":" + *password;
            text += "@";
        }
        text += *host;
        if (port) text += ":" + *port;
    }
    text += path;
    if (query) text += "?" + *query;
    if (fragment) text += "#" + *fragment;
    return text;
}

Url Url::withFragment(const std::optional<std::string>& newFragment) const {
    Url copy = *this;
    if (newFragment) {
        copy.fragment = percentEncodeFragment(*newFragment);
    } else {
        copy.fragment.reset();
    }
    return copy;
}

Url Url::appendingPathComponent(const std::string& component) const {
    Url copy = *this;
    if (copy.path.empty() || copy.path.back() != '/') copy.path += '/';
    copy.path += component;
    return copy;
}

std::string percentEncodeFragment(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    static constexpr std::string_view kAllowed = ":@/?";
    std::string encoded;
    encoded.reserve(text.size());
    for (const char c : text) {
        if (isUnreserved(c) || isSubDelimiter(c) || kAllowed.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            encoded += '%';
            encoded += kHex[byte >> 4];
            encoded += kHex[byte & 0x0F];
        }
    }
    return encoded;
}

}  // namespace tallowmere
