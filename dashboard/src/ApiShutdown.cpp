#include "HttpReply.h"
#include "HttpRoutes.h"
#include "Log.h"
#include "RandomToken.h"

#include <libsoup/soup.h>

namespace tallowmere::dashboard {

namespace {

void stopAfterReply(SoupServerMessage*, gpointer data)
{
    static_cast<ServerState*>(data)->stop("asked to stop over HTTP");
}

std::string stringField(const nlohmann::json& body, const char* key)
{
    const auto value = body.find(key);
    return value != body.end() && value->is_string() ? value->get<std::string>() : std::string();
}

} // namespace

// The update and uninstall commands stop a running server this way. Proof of being allowed to:
// the instance and the current bootstrap token, which only the private endpoint file holds.
void serveShutdown(ServerState& state, SoupServerMessage* message)
{
    const auto body = jsonBody(message);
    const bool proven = body && sameSecret(stringField(*body, "instance"), state.instance)
        && sameSecret(stringField(*body, "bootstrap"), state.sessions.bootstrap());
    if (!proven) {
        replyJson(message, SOUP_STATUS_FORBIDDEN, {{"stopping", false}, {"error", "Not this dashboard's instance and token."}});
        return;
    }
    replyJson(message, SOUP_STATUS_ACCEPTED, {{"stopping", true}});
    if (state.faults.ignoreTermination) {
        logLine("ignoring the request to stop (fault injection)");
        return;
    }
    g_signal_connect(message, "finished", G_CALLBACK(stopAfterReply), &state);
}

} // namespace tallowmere::dashboard
