#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tallowmere {

// A URL split into its components exactly as written: nothing is lower-cased, decoded or
// normalised, so rules that compare scheme, host or port as text see what the sender wrote.
// An absent component and an empty one stay distinct ("http://h:/" has an empty port,
// "http://h/" none). A bracketed IPv6 host keeps its brackets ("[::1]").
struct Url {
    std::optional<std::string> scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::optional<std::string> host;  // present exactly when the URL has an authority ("//")
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    // Parses an absolute URL or a relative reference (RFC 3986 syntax). Answers nothing for
    // text that is not one: characters outside the URL alphabet, a broken percent escape, a
    // port that is not digits, a malformed bracketed host. Inside brackets an IPv6 address is
    // accepted exactly when inet_pton(AF_INET6) accepts it (see isIpv6AddressText); the only
    // other bracketed form is RFC 3986's "[v…]" IPvFuture.
    static std::optional<Url> parse(std::string_view text);

    // The port as a number; absent when there is no port, an empty one, or one too large
    // to be any port number (more than 65535 is still answered, for rules to refuse).
    std::optional<std::uint32_t> portNumber() const;

    // The URL rebuilt from its components; `parse(x)->toString() == x` for every parsable x.
    std::string toString() const;

    // The same URL with `fragment` in place of its own (none removes it). Characters that a
    // fragment may not hold are percent-encoded, "%" included.
    Url withFragment(const std::optional<std::string>& newFragment) const;

    // The URL with one path component appended after a single slash; query and fragment stay.
    Url appendingPathComponent(const std::string& component) const;

    bool operator==(const Url&) const = default;
};

// `text` with every byte outside unreserved, sub-delims, ":", "@", "/" and "?" percent-encoded.
std::string percentEncodeFragment(std::string_view text);

}  // namespace tallowmere
