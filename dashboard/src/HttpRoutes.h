#pragma once

#include "ServerState.h"

typedef struct _SoupServerMessage SoupServerMessage;

namespace tallowmere::dashboard {

// Entry for every request: origin checks first, then the route.
void routeRequest(ServerState& state, SoupServerMessage* message, const char* path);

// The routes, each in a file of its own.
void serveHealth(ServerState& state, SoupServerMessage* message);
void serveSession(ServerState& state, SoupServerMessage* message);
void servePageLoad(ServerState& state, SoupServerMessage* message);
void serveTestNotification(ServerState& state, SoupServerMessage* message);
void serveUpdateCheck(ServerState& state, SoupServerMessage* message);
void serveExport(ServerState& state, SoupServerMessage* message);
void serveShutdown(ServerState& state, SoupServerMessage* message);

// True when the request carries a session from the launch-token exchange; answers 403 otherwise.
bool requireSession(ServerState& state, SoupServerMessage* message);

} // namespace tallowmere::dashboard
