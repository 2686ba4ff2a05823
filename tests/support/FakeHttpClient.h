#pragma once

#include <deque>
#include <map>

#include "platform/HttpClient.h"

namespace tallowmere {

// Records requests; the test answers them, in order, when it chooses.
class FakeHttpClient final : public HttpClient {
public:
    struct Request {
        std::string url;
        double timeoutSeconds = 0;
        std::size_t maxBodyBytes = 0;
        std::function<void(std::optional<HttpResponse>)> completion;
    };
    std::deque<Request> pending;
    std::vector<std::string> requestedURLs;

    void get(const std::string& url, double timeoutSeconds, std::size_t maxBodyBytes,
             std::function<void(std::optional<HttpResponse>)> completion) override {
        requestedURLs.push_back(url);
        pending.push_back(Request{url, timeoutSeconds, maxBodyBytes, std::move(completion)});
    }

    // Answers the oldest pending request; false when none is pending.
    bool answer(std::optional<HttpResponse> response) {
        if (pending.empty()) return false;
        auto request = std::move(pending.front());
        pending.pop_front();
        request.completion(std::move(response));
        return true;
    }
};

}  // namespace tallowmere
