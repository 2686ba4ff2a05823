#include "HttpReply.h"
#include "HttpRoutes.h"
#include "Log.h"
#include "PageLog.h"

#include <libsoup/soup.h>

namespace tallowmere::dashboard {

void serveSession(ServerState& state, SoupServerMessage* message)
{
    const auto body = jsonBody(message);
    const auto token = body ? body->find("token") : nlohmann::json::const_iterator {};
    if (!body || token == body->end() || !token->is_string()) {
        replyJson(message, SOUP_STATUS_BAD_REQUEST, {{"accepted", false}, {"error", "Send {\"token\": …}."}});
        return;
    }
    const auto session = state.sessions.exchange(token->get<std::string>());
    if (!session) {
        logLine("refused a launch token that is not the current one");
        replyJson(message, SOUP_STATUS_FORBIDDEN,
                  {{"accepted", false}, {"error", "This launch token is not valid or was already used."}});
        return;
    }
    // The token is spent: publish a fresh one so that the shell's next load can open a session too.
    state.publishEndpoint();
    logLine("accepted a launch token; published a new one");
    replyJson(message, SOUP_STATUS_OK, {{"accepted", true}, {"session", *session}});
}

void servePageLoad(ServerState& state, SoupServerMessage* message)
{
    const auto body = jsonBody(message);
    if (!body) {
        replyJson(message, SOUP_STATUS_BAD_REQUEST, {{"error", "Send a JSON object."}});
        return;
    }
    const auto fragment = body->find("fragment");
    const auto loadMs = body->find("loadMs");
    const auto kind = body->find("kind");
    const auto zoom = body->find("zoom");
    const bool valid = fragment != body->end() && fragment->is_string() && fragment->get<std::string>().size() <= 4096
        && loadMs != body->end() && loadMs->is_number()
        && (kind == body->end() || *kind == "load" || *kind == "hashchange" || *kind == "zoom")
        && (zoom == body->end() || (zoom->is_number() && zoom->get<double>() > 0 && zoom->get<double>() < 100))
        && (kind == body->end() || *kind != "zoom" || zoom != body->end());
    if (!valid) {
        replyJson(message, SOUP_STATUS_BAD_REQUEST,
                  {{"error", "Send {\"fragment\": text, \"loadMs\": number, \"kind\": \"load\"|\"hashchange\"|\"zoom\", "
                             "\"zoom\": number (required with \"zoom\")}."}});
        return;
    }
    PageLoad load;
    load.kind = kind == body->end() ? "load" : kind->get<std::string>();
    load.fragment = fragment->get<std::string>();
    load.loadMs = loadMs->get<double>();
    if (zoom != body->end()) load.zoom = zoom->get<double>();
    // The page says whether its exchange worked; believe it only with a session to show for it.
    const auto claimed = body->find("tokenAccepted");
    const auto session = requestHeader(message, "X-Tallowmere-Session");
    load.tokenAccepted = claimed != body->end() && *claimed == true && session && state.sessions.valid(*session);
    if (const auto error = appendPageLoad(state.dataDirectory, load)) {
        logLine(*error);
        replyJson(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, {{"error", *error}});
        return;
    }
    replyJson(message, SOUP_STATUS_OK, {{"logged", true}});
}

} // namespace tallowmere::dashboard
