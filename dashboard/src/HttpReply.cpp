#include "HttpReply.h"

#include "common/JsonText.h"

#include <libsoup/soup.h>

namespace tallowmere::dashboard {

void replyBytes(SoupServerMessage* message, unsigned status, std::string_view contentType, std::string_view body)
{
    // libsoup has no reason phrase for 421.
    soup_server_message_set_status(message, status, status == 421 ? "Misdirected Request" : nullptr);
    const std::string type(contentType);
    soup_server_message_set_response(message, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

void replyJson(SoupServerMessage* message, unsigned status, const nlohmann::json& body)
{
    replyBytes(message, status, "application/json",
               body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void replyText(SoupServerMessage* message, unsigned status, std::string_view text)
{
    replyBytes(message, status, "text/plain; charset=utf-8", text);
}

void setResponseHeader(SoupServerMessage* message, const char* name, const std::string& value)
{
    soup_message_headers_replace(soup_server_message_get_response_headers(message), name, value.c_str());
}

std::optional<std::string> requestHeader(SoupServerMessage* message, const char* name)
{
    const char* value = soup_message_headers_get_one(soup_server_message_get_request_headers(message), name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

std::optional<nlohmann::json> jsonBody(SoupServerMessage* message)
{
    SoupMessageBody* body = soup_server_message_get_request_body(message);
    if (body == nullptr || body->data == nullptr) {
        return std::nullopt;
    }
    return parseJsonObject(std::string_view(body->data, static_cast<std::size_t>(body->length)));
}

} // namespace tallowmere::dashboard

namespace tallowmere::dashboard {

namespace {

void markDisconnected(SoupServerMessage*, gpointer data)
{
    *static_cast<bool*>(data) = true;
}

} // namespace

PendingReply::PendingReply(SoupServerMessage* message)
    : held(SOUP_SERVER_MESSAGE(g_object_ref(message)))
{
    handler = g_signal_connect(held, "disconnected", G_CALLBACK(markDisconnected), &disconnected);
    soup_server_message_pause(held);
}

PendingReply::~PendingReply()
{
    g_signal_handler_disconnect(held, handler);
    g_object_unref(held);
}

void PendingReply::resume()
{
    if (!disconnected && !resumed) {
        resumed = true;
        soup_server_message_unpause(held);
    }
}

} // namespace tallowmere::dashboard
