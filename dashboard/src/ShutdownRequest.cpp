#include "ShutdownRequest.h"

#include "CommandFailure.h"
#include "EndpointFile.h"

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace tallowmere::dashboard {

namespace {

template <typename T>
struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
};

// Only a loopback address of ours ever gets the token.
bool loopbackUrl(const std::string& url)
{
    GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri == nullptr) {
        return false;
    }
    const std::string scheme = g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "";
    const std::string host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    const bool fine = scheme == "http" && (host == "127.0.0.1" || host == "localhost") && g_uri_get_port(uri) > 0;
    g_uri_unref(uri);
    return fine;
}

enum class Answer { stopping, refused, nobody };

Answer sendStop(const Endpoint& endpoint)
{
    const std::unique_ptr<SoupSession, Unref<SoupSession>> session(
        soup_session_new_with_options("timeout", 5u, "idle-timeout", 5u, nullptr));
    const std::string address = endpoint.url + "api/shutdown";
    const std::unique_ptr<SoupMessage, Unref<SoupMessage>> message(soup_message_new("POST", address.c_str()));
    if (!message) {
        return Answer::nobody;
    }
    const std::string body = nlohmann::json {{"instance", endpoint.instance}, {"bootstrap", endpoint.bootstrap}}.dump();
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    soup_message_set_request_body_from_bytes(message.get(), "application/json", bytes);
    g_bytes_unref(bytes);

    GError* error = nullptr;
    GBytes* reply = soup_session_send_and_read(session.get(), message.get(), nullptr, &error);
    if (reply != nullptr) {
        g_bytes_unref(reply);
    }
    if (error != nullptr) {
        const bool nobody = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED);
        const std::string text = error->message;
        g_error_free(error);
        if (nobody) {
            return Answer::nobody;
        }
        throw CommandFailure("The running dashboard did not answer the request to stop: " + text + "\n");
    }
    const unsigned status = soup_message_get_status(message.get());
    if (status == SOUP_STATUS_ACCEPTED || status == SOUP_STATUS_OK) {
        return Answer::stopping;
    }
    if (status == SOUP_STATUS_FORBIDDEN) {
        return Answer::refused;
    }
    throw CommandFailure("The running dashboard did not agree to stop (HTTP status " + std::to_string(status) + ").\n");
}

} // namespace

StopRequest askServerToStop(const std::string& dataDirectory)
{
    // The server replaces its token after each page session; read the file again if we raced that.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const auto endpoint = readEndpoint(dataDirectory);
        if (!endpoint || !loopbackUrl(endpoint->url)) {
            return StopRequest::noServer;
        }
        switch (sendStop(*endpoint)) {
        case Answer::stopping:
            return StopRequest::asked;
        case Answer::nobody:
            return StopRequest::noServer;
        case Answer::refused:
            break;
        }
    }
    throw CommandFailure("The running dashboard refused the request to stop.\n");
}

} // namespace tallowmere::dashboard
