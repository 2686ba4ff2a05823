#include "HttpReply.h"
#include "HttpRoutes.h"
#include "RandomToken.h"

#include <glib.h>
#include <libsoup/soup.h>

#include <memory>

namespace tallowmere::dashboard {

namespace {

void answerHealth(const ServerState& state, SoupServerMessage* message)
{
    const auto& faults = state.faults.health;
    const std::string instance = faults.wrongInstance ? randomToken() : state.instance;
    switch (faults.headers) {
    case InstanceHeaders::primary:
        setResponseHeader(message, "X-Tallowmere-Instance", instance);
        break;
    case InstanceHeaders::legacy:
        setResponseHeader(message, "X-Glimsey-Instance", instance);
        break;
    case InstanceHeaders::both:
        // The primary header carries the (possibly wrong) value, the older one the true one.
        setResponseHeader(message, "X-Tallowmere-Instance", instance);
        setResponseHeader(message, "X-Glimsey-Instance", state.instance);
        break;
    case InstanceHeaders::none:
        break;
    }
    nlohmann::json body = {{"app", "Tallowmere"}, {"local", true}};
    if (faults.localAsString) {
        body["local"] = "true";
    }
    if (faults.build) {
        body["build"] = *faults.build;
    } else if (!faults.buildAbsent) {
        body["build"] = state.build;
    }
    replyJson(message, faults.status.value_or(SOUP_STATUS_OK), body);
}

struct DelayedHealth {
    const ServerState* state;
    PendingReply reply;
};

gboolean answerLate(gpointer data)
{
    const std::unique_ptr<DelayedHealth> delayed(static_cast<DelayedHealth*>(data));
    if (!delayed->reply.gone()) {
        answerHealth(*delayed->state, delayed->reply.message());
        delayed->reply.resume();
    }
    return G_SOURCE_REMOVE;
}

} // namespace

void serveHealth(ServerState& state, SoupServerMessage* message)
{
    const auto& faults = state.faults.health;
    if (faults.hang) {
        // Never answered: the request stays paused until the client gives up.
        soup_server_message_pause(message);
        return;
    }
    if (faults.delayMs) {
        g_timeout_add(*faults.delayMs, answerLate, new DelayedHealth {&state, PendingReply(message)});
        return;
    }
    answerHealth(state, message);
}

} // namespace tallowmere::dashboard
