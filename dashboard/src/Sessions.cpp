#include "Sessions.h"

#include "RandomToken.h"

namespace tallowmere::dashboard {

Sessions::Sessions(std::string bootstrap)
    : current(std::move(bootstrap))
{
}

std::optional<std::string> Sessions::exchange(std::string_view token)
{
    if (token.empty() || !sameSecret(token, current)) {
        return std::nullopt;
    }
    current = randomToken();
    auto session = randomToken();
    sessions.insert(session);
    return session;
}

bool Sessions::valid(std::string_view session) const
{
    bool found = false;
    // Compare with every session so the time taken does not tell which one nearly matched.
    for (const auto& known : sessions) {
        found = sameSecret(session, known) || found;
    }
    return found;
}

} // namespace tallowmere::dashboard
