#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tallowmere::dashboard {

// The launch-token exchange. The shell hands the page the current bootstrap token; the page trades
// it once for a session, which the page's actions then carry in the "X-Tallowmere-Session" header.
// Each bootstrap is accepted once: a successful exchange replaces it with a fresh one.
class Sessions {
public:
    explicit Sessions(std::string bootstrap);

    const std::string& bootstrap() const { return current; }

    // The new session on success; nothing for a wrong or already used token.
    std::optional<std::string> exchange(std::string_view token);

    bool valid(std::string_view session) const;

private:
    std::string current;
    std::set<std::string, std::less<>> sessions;
};

} // namespace tallowmere::dashboard
