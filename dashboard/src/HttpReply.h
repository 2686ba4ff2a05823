#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

typedef struct _SoupServerMessage SoupServerMessage;

namespace tallowmere::dashboard {

void replyJson(SoupServerMessage* message, unsigned status, const nlohmann::json& body);
void replyText(SoupServerMessage* message, unsigned status, std::string_view text);
void replyBytes(SoupServerMessage* message, unsigned status, std::string_view contentType, std::string_view body);
void setResponseHeader(SoupServerMessage* message, const char* name, const std::string& value);

std::optional<std::string> requestHeader(SoupServerMessage* message, const char* name);

// The request body as a JSON object; nothing when it is not one.
std::optional<nlohmann::json> jsonBody(SoupServerMessage* message);

} // namespace tallowmere::dashboard

namespace tallowmere::dashboard {

// Holds a request whose answer comes later (a child process, a delay). The message is paused
// while this exists; resume() sends whatever reply was set, unless the client has gone away.
class PendingReply {
public:
    explicit PendingReply(SoupServerMessage* message);
    ~PendingReply();
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    SoupServerMessage* message() const { return held; }
    bool gone() const { return disconnected; }
    void resume();

private:
    SoupServerMessage* held;
    unsigned long handler = 0;
    bool disconnected = false;
    bool resumed = false;
};

} // namespace tallowmere::dashboard
