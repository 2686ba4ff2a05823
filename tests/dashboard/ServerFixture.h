#pragma once

#include "DashboardHarness.h"
#include "HttpTestClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace tallowmere::dashboard::test {

// A bundle of our own (build 42 unless told otherwise) in a temporary folder, and a server of it.
class ServerFixture : public ::testing::Test {
protected:
    TemporaryFolder temporary;
    fs::path bundle = makeBundle(temporary.path(), "42");
    fs::path executable = bundle / "Contents" / "MacOS" / "tallowmere-dashboard";
    fs::path data = temporary.path() / "data";
    fs::path serverLog = temporary.path() / "server-output.log";
    std::unique_ptr<RunningDashboard> server;

    // Starts the server and waits for its endpoint file; fails the test without one.
    RunningDashboard& start(const Environment& environment = {})
    {
        server = std::make_unique<RunningDashboard>(executable, data, serverLog, environment);
        const auto endpoint = server->waitForEndpoint();
        EXPECT_TRUE(endpoint.has_value()) << "no endpoint file; server output:\n" << server->log();
        EXPECT_NE(server->port(), 0u);
        return *server;
    }

    std::optional<HttpResponse> get(const std::string& path)
    {
        HttpRequest request;
        request.path = path;
        return sendHttp(server->port(), request);
    }

    std::optional<HttpResponse> send(const HttpRequest& request) { return sendHttp(server->port(), request); }

    std::string bootstrap() const { return server->endpoint().at("bootstrap").get<std::string>(); }
    std::string instance() const { return server->endpoint().at("instance").get<std::string>(); }

    // Trades the current bootstrap for a session, as the page does.
    std::string openSession()
    {
        const auto answer = send(jsonPost("/api/session", nlohmann::json {{"token", bootstrap()}}.dump()));
        EXPECT_TRUE(answer && answer->status == 200);
        if (!answer || answer->status != 200) {
            return {};
        }
        return nlohmann::json::parse(answer->body).at("session").get<std::string>();
    }

    nlohmann::json currentEndpointFile() const { return nlohmann::json::parse(readFile(endpointFile(data))); }
};

} // namespace tallowmere::dashboard::test
