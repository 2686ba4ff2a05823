#include "HttpReply.h"
#include "HttpRoutes.h"
#include "Log.h"
#include "PageLog.h"
#include "TestNotification.h"
#include "UpdateRequest.h"

#include <libsoup/soup.h>

#include <fstream>
#include <memory>

namespace tallowmere::dashboard {

void serveTestNotification(ServerState& state, SoupServerMessage* message)
{
    if (!requireSession(state, message)) {
        return;
    }
    auto pending = std::make_shared<PendingReply>(message);
    runTestNotification([pending](nlohmann::json answer) {
        const auto status = answer["exitStatus"];
        logLine("test notification: the desktop app ended with status "
                + (status.is_number() ? status.dump() : std::string("unknown")));
        if (!pending->gone()) {
            replyJson(pending->message(), SOUP_STATUS_OK, answer);
            pending->resume();
        }
    });
}

void serveUpdateCheck(ServerState& state, SoupServerMessage* message)
{
    if (!requireSession(state, message)) {
        return;
    }
    const double now = currentUnixTime();
    if (const auto error = writeUpdateRequest(state.dataDirectory, now)) {
        logLine(*error);
        replyJson(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, {{"requested", false}, {"error", *error}});
        return;
    }
    logLine("left an update check request for the desktop app");
    replyJson(message, SOUP_STATUS_OK, {{"requested", true}, {"file", updateRequestFileName}, {"time", now}});
}

void serveExport(ServerState& state, SoupServerMessage* message)
{
    std::size_t pageLoads = 0;
    std::ifstream log(state.dataDirectory + "/" + pageLogFileName);
    for (std::string line; std::getline(log, line);) {
        ++pageLoads;
    }
    const nlohmann::ordered_json summary = {
        {"app", "Tallowmere"},
        {"build", state.build},
        {"exportedAt", isoTime(currentUnixTime())},
        {"pageLoads", pageLoads},
    };
    setResponseHeader(message, "Content-Disposition", "attachment; filename=\"tallowmere-export.json\"");
    replyBytes(message, SOUP_STATUS_OK, "application/json", summary.dump(2) + "\n");
}

} // namespace tallowmere::dashboard
