#include "platform/linux/http/HttpClientSoup.h"

#include <libsoup/soup.h>

#include <cmath>
#include <utility>

namespace tallowmere {

namespace {

// One request in flight, from its start on the main context to its single completion.
struct PendingRequest {
    SoupSession* session = nullptr;  // a reference of its own
    SoupMessage* message = nullptr;  // a reference of its own
    GCancellable* cancellable = nullptr;
    guint timeoutSource = 0;
    std::string url;
    double timeoutSeconds = 0;
    std::function<void(std::optional<HttpResponse>)> completion;

    ~PendingRequest() {
        if (timeoutSource != 0) g_source_remove(timeoutSource);
        g_clear_object(&cancellable);
        g_clear_object(&message);
        g_clear_object(&session);
    }

    void finish(std::optional<HttpResponse> response) {
        auto done = std::move(completion);
        completion = nullptr;
        if (done) done(std::move(response));
    }
};

gboolean timedOut(gpointer data) {
    auto* request = static_cast<PendingRequest*>(data);
    request->timeoutSource = 0;
    // The read then ends with a cancellation, which counts as no response.
    g_cancellable_cancel(request->cancellable);
    return G_SOURCE_REMOVE;
}

HttpResponse responseFrom(SoupMessage* message, GBytes* body) {
    HttpResponse response;
    response.status = static_cast<int>(soup_message_get_status(message));
    SoupMessageHeadersIter iterator;
    soup_message_headers_iter_init(&iterator, soup_message_get_response_headers(message));
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iterator, &name, &value)) response.headers.emplace_back(name, value);
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(body, &size));
    if (data != nullptr) response.body.assign(data, size);
    return response;
}

void received(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<PendingRequest> request(static_cast<PendingRequest*>(data));
    GError* error = nullptr;
    GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
    if (body == nullptr) {
        // The transport's reason is not looked at: a failed request has no response.
        g_clear_error(&error);
        request->finish(std::nullopt);
        return;
    }
    HttpResponse response = responseFrom(request->message, body);
    g_bytes_unref(body);
    request->finish(std::move(response));
}

gboolean failLater(gpointer data) {
    std::unique_ptr<PendingRequest> request(static_cast<PendingRequest*>(data));
    request->finish(std::nullopt);
    return G_SOURCE_REMOVE;
}

// Runs on the main context, whichever thread asked.
gboolean start(gpointer data) {
    auto* request = static_cast<PendingRequest*>(data);
    request->message = soup_message_new(SOUP_METHOD_GET, request->url.c_str());
    if (request->message == nullptr) {
        // Not a URL libsoup can send; the completion still comes later, never from inside `get`.
        g_idle_add_full(G_PRIORITY_DEFAULT, failLater, request, nullptr);
        return G_SOURCE_REMOVE;
    }
    request->cancellable = g_cancellable_new();
    if (request->timeoutSeconds > 0) {
        const auto milliseconds = static_cast<guint>(std::lround(request->timeoutSeconds * 1000.0));
        request->timeoutSource = g_timeout_add(milliseconds, timedOut, request);
    }
    soup_session_send_and_read_async(request->session, request->message, G_PRIORITY_DEFAULT, request->cancellable,
                                     received, request);
    return G_SOURCE_REMOVE;
}

class HttpClientSoup final : public HttpClient {
public:
    HttpClientSoup() : session_(soup_session_new()) {
        // No SoupCache feature is added, so every request goes to the server.
    }
    ~HttpClientSoup() override { g_object_unref(session_); }

    void get(const std::string& url, double timeoutSeconds,
             std::function<void(std::optional<HttpResponse>)> completion) override {
        auto* request = new PendingRequest;
        request->session = SOUP_SESSION(g_object_ref(session_));
        request->url = url;
        request->timeoutSeconds = timeoutSeconds;
        request->completion = std::move(completion);
        // libsoup sessions belong to the main context: started there at once when the caller
        // runs it, otherwise as soon as it turns.
        g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, start, request, nullptr);
    }

private:
    SoupSession* session_;
};

}  // namespace

std::shared_ptr<HttpClient> makeHttpClientSoup() {
    return std::make_shared<HttpClientSoup>();
}

}  // namespace tallowmere
