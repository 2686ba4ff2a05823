#include "HttpRoutes.h"

#include "HttpReply.h"
#include "PageAssets.h"

#include <libsoup/soup.h>

#include <string>
#include <string_view>

namespace tallowmere::dashboard {

namespace {

constexpr std::size_t bodyLimit = 16 * 1024;

constexpr const char* pagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
    "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// A loopback server must check Host itself: after DNS rebinding, a foreign page reaches us with
// its own host name in the header.
bool knownHost(const ServerState& state, const std::optional<std::string>& host)
{
    const std::string port = ":" + std::to_string(state.port);
    return host && (*host == "127.0.0.1" + port || *host == "localhost" + port);
}

// Browsers send Origin with cross-origin requests; requests that change something must come from
// our own page (or from a client that is not a browser, which sends no Origin).
bool knownOrigin(const ServerState& state, const std::optional<std::string>& origin)
{
    const std::string port = ":" + std::to_string(state.port);
    return !origin || *origin == "http://127.0.0.1" + port || *origin == "http://localhost" + port;
}

bool isJson(const std::optional<std::string>& contentType)
{
    if (!contentType) {
        return false;
    }
    const std::string_view type(*contentType);
    return type == "application/json" || type.starts_with("application/json;");
}

void servePage(SoupServerMessage* message, std::string_view path)
{
    const auto asset = findPageAsset(path == "/" ? "/index.html" : path);
    if (!asset) {
        replyText(message, SOUP_STATUS_NOT_FOUND, "Not found.\n");
        return;
    }
    if (asset->contentType.starts_with("text/html")) {
        setResponseHeader(message, "Content-Security-Policy", pagePolicy);
        setResponseHeader(message, "X-Frame-Options", "DENY");
    }
    replyBytes(message, SOUP_STATUS_OK, asset->contentType, asset->body);
}

struct Route {
    std::string_view path;
    std::string_view method; // "GET" also answers HEAD
    void (*serve)(ServerState&, SoupServerMessage*);
};

constexpr Route routes[] = {
    {"/api/health", "GET", serveHealth},
    {"/api/export", "GET", serveExport},
    {"/api/session", "POST", serveSession},
    {"/api/page-load", "POST", servePageLoad},
    {"/api/test-notification", "POST", serveTestNotification},
    {"/api/update-check", "POST", serveUpdateCheck},
    {"/api/shutdown", "POST", serveShutdown},
};

} // namespace

bool requireSession(ServerState& state, SoupServerMessage* message)
{
    const auto session = requestHeader(message, "X-Tallowmere-Session");
    if (session && state.sessions.valid(*session)) {
        return true;
    }
    replyJson(message, SOUP_STATUS_FORBIDDEN,
              {{"error", "This action needs the session that the launch token from the desktop app opens."}});
    return false;
}

void routeRequest(ServerState& state, SoupServerMessage* message, const char* rawPath)
{
    setResponseHeader(message, "Cache-Control", "no-store");
    setResponseHeader(message, "X-Content-Type-Options", "nosniff");
    setResponseHeader(message, "Referrer-Policy", "no-referrer");

    if (!knownHost(state, requestHeader(message, "Host"))) {
        replyText(message, SOUP_STATUS_MISDIRECTED_REQUEST,
                  "This dashboard answers only at http://127.0.0.1:" + std::to_string(state.port) + "/.\n");
        return;
    }
    const std::string_view path(rawPath == nullptr ? "/" : rawPath);
    const std::string_view method(soup_server_message_get_method(message));
    const bool reading = method == "GET" || method == "HEAD";

    for (const auto& route : routes) {
        if (route.path != path) {
            continue;
        }
        if (route.method == "GET" ? !reading : method != route.method) {
            setResponseHeader(message, "Allow", route.method == "GET" ? "GET, HEAD" : std::string(route.method));
            replyText(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "Method not allowed.\n");
            return;
        }
        if (!reading) {
            if (!knownOrigin(state, requestHeader(message, "Origin"))) {
                replyText(message, SOUP_STATUS_FORBIDDEN, "Requests from other sites are refused.\n");
                return;
            }
            // A JSON content type cannot be sent cross-origin without a preflight we never grant.
            if (!isJson(requestHeader(message, "Content-Type"))) {
                replyText(message, SOUP_STATUS_UNSUPPORTED_MEDIA_TYPE, "Send JSON.\n");
                return;
            }
            SoupMessageBody* body = soup_server_message_get_request_body(message);
            if (body != nullptr && static_cast<std::size_t>(body->length) > bodyLimit) {
                replyText(message, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "Too large.\n");
                return;
            }
        }
        route.serve(state, message);
        return;
    }
    if (path.starts_with("/api/")) {
        replyText(message, SOUP_STATUS_NOT_FOUND, "Not found.\n");
        return;
    }
    if (!reading) {
        setResponseHeader(message, "Allow", "GET, HEAD");
        replyText(message, SOUP_STATUS_METHOD_NOT_ALLOWED, "Method not allowed.\n");
        return;
    }
    servePage(message, path);
}

} // namespace tallowmere::dashboard
