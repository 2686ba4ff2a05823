#include "Server.h"

#include "Bundle.h"
#include "EndpointFile.h"
#include "HttpRoutes.h"
#include "Log.h"
#include "PrivateFile.h"
#include "RandomToken.h"
#include "ServerState.h"

#include <glib-unix.h>
#include <libsoup/soup.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace tallowmere::dashboard {

void ServerState::publishEndpoint() const
{
    if (faults.noEndpointFile) {
        return;
    }
    const Endpoint endpoint {url, instance, sessions.bootstrap()};
    if (const auto error = writeEndpoint(dataDirectory, endpoint, faults.endpointMode.value_or(0600))) {
        logLine(*error);
    }
}

void ServerState::stop(const char* reason)
{
    if (!stopping) {
        stopping = true;
        logLine(std::string("stopping: ") + reason);
        g_main_loop_quit(loop);
    }
}

namespace {

void handleRequest(SoupServer*, SoupServerMessage* message, const char* path, GHashTable*, gpointer data)
{
    routeRequest(*static_cast<ServerState*>(data), message, path);
}

gboolean onTerminate(gpointer data)
{
    auto& state = *static_cast<ServerState*>(data);
    if (state.faults.ignoreTermination) {
        logLine("ignoring SIGTERM (fault injection)");
        return G_SOURCE_CONTINUE;
    }
    state.stop("SIGTERM");
    return G_SOURCE_CONTINUE;
}

gboolean onInterrupt(gpointer data)
{
    static_cast<ServerState*>(data)->stop("SIGINT");
    return G_SOURCE_CONTINUE;
}

gboolean exitByFault(gpointer data)
{
    // Like a crash: no clean-up, so the endpoint file stays behind.
    const int status = static_cast<const ServerState*>(data)->faults.exitStatus;
    logLine("exiting with status " + std::to_string(status) + " (fault injection)");
    std::fflush(nullptr);
    ::_exit(status);
}

std::optional<unsigned> listeningPort(SoupServer* server)
{
    GSList* uris = soup_server_get_uris(server);
    std::optional<unsigned> port;
    if (uris != nullptr) {
        const int value = g_uri_get_port(static_cast<GUri*>(uris->data));
        if (value > 0) {
            port = static_cast<unsigned>(value);
        }
    }
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return port;
}

} // namespace

int runServer(const std::string& dataDirectory, const ServerFaults& faults)
{
    // A client that hangs up must not end us; GIO reports the failed write instead.
    std::signal(SIGPIPE, SIG_IGN);

    if (const auto error = makePrivateDirectory(dataDirectory)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    ServerState state {
        .dataDirectory = std::filesystem::absolute(dataDirectory).lexically_normal().string(),
        .faults = faults,
        .port = 0,
        .url = {},
        .instance = randomToken(),
        .sessions = Sessions(randomToken()),
        .build = bundleBuild(ownBundle()),
        .loop = g_main_loop_new(nullptr, FALSE),
        .stopping = false,
    };

    // Handlers first: whoever reads the endpoint file may signal us at once.
    g_unix_signal_add(SIGTERM, onTerminate, &state);
    g_unix_signal_add(SIGINT, onInterrupt, &state);

    SoupServer* server = soup_server_new("server-header", "tallowmere-dashboard", nullptr);
    GError* error = nullptr;
    if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
        std::fprintf(stderr, "Could not listen on 127.0.0.1: %s\n", error->message);
        g_error_free(error);
        g_object_unref(server);
        g_main_loop_unref(state.loop);
        return 1;
    }
    const auto port = listeningPort(server);
    if (!port) {
        std::fprintf(stderr, "Could not learn the port the system chose.\n");
        g_object_unref(server);
        g_main_loop_unref(state.loop);
        return 1;
    }
    state.port = *port;
    state.url = "http://127.0.0.1:" + std::to_string(state.port) + "/";
    soup_server_add_handler(server, nullptr, handleRequest, &state, nullptr);

    if (!faults.noEndpointFile) {
        const Endpoint endpoint {state.url, state.instance, state.sessions.bootstrap()};
        if (const auto failure = writeEndpoint(state.dataDirectory, endpoint, faults.endpointMode.value_or(0600))) {
            std::fprintf(stderr, "%s\n", failure->c_str());
            g_object_unref(server);
            g_main_loop_unref(state.loop);
            return 1;
        }
    }
    logLine("listening on " + state.url + " for " + state.dataDirectory + ", build " + state.build.dump());

    if (faults.exitAfterMs) {
        g_timeout_add(*faults.exitAfterMs, exitByFault, &state);
    }

    g_main_loop_run(state.loop);

    removeEndpointIfOurs(state.dataDirectory, state.instance);
    soup_server_disconnect(server);
    g_object_unref(server);
    g_main_loop_unref(state.loop);
    logLine("stopped");
    return 0;
}

} // namespace tallowmere::dashboard
