#include "TestNotification.h"

#include "Bundle.h"
#include "PageLog.h"

#include "common/JsonText.h"

#include <gio/gio.h>

#include <cmath>
#include <memory>
#include <string>

namespace tallowmere::dashboard {

namespace {

constexpr std::size_t outputLimit = 64 * 1024;

struct Run {
    std::function<void(nlohmann::json)> done;
    std::string executable;
    GCancellable* cancellable = nullptr;
    unsigned timer = 0;
    bool timedOut = false;

    ~Run()
    {
        if (timer != 0) {
            g_source_remove(timer);
        }
        g_clear_object(&cancellable);
    }
};

struct TimeLimit {
    Run* run;
    GSubprocess* process;
};

// The command did not end in time: it is killed, and the reading of its output (which a process
// it left behind could hold open) is given up.
gboolean stopCommand(gpointer data)
{
    auto* limit = static_cast<TimeLimit*>(data);
    limit->run->timer = 0;
    limit->run->timedOut = true;
    g_subprocess_force_exit(limit->process);
    g_cancellable_cancel(limit->run->cancellable);
    return G_SOURCE_REMOVE;
}

std::string bytesText(GBytes* bytes)
{
    if (bytes == nullptr) {
        return {};
    }
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    return std::string(data, size < outputLimit ? size : outputLimit);
}

void finished(GObject* source, GAsyncResult* result, gpointer data)
{
    std::unique_ptr<Run> run(static_cast<Run*>(data));
    auto* process = G_SUBPROCESS(source);
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    GError* error = nullptr;
    nlohmann::json answer = {{"executable", run->executable}};
    if (!g_subprocess_communicate_finish(process, result, &out, &err, &error) && !run->timedOut) {
        answer["launchError"] = error->message;
    } else {
        answer["launchError"] = nullptr;
    }
    g_clear_error(&error);
    if (run->timer != 0) {
        g_source_remove(run->timer);
        run->timer = 0;
    }
    answer["timedOut"] = run->timedOut;
    const std::string standardOutput = bytesText(out);
    answer["standardOutput"] = standardOutput;
    answer["standardError"] = bytesText(err);
    const auto parsed = parseJsonText(standardOutput);
    answer["answer"] = parsed ? *parsed : nlohmann::json(nullptr);
    if (run->timedOut) {
        // Reap the killed command before its status is read.
        g_subprocess_wait(process, nullptr, nullptr);
    }
    answer["exitStatus"] = g_subprocess_get_if_exited(process) ? nlohmann::json(g_subprocess_get_exit_status(process))
                                                               : nlohmann::json(nullptr);
    answer["signal"] = g_subprocess_get_if_signaled(process) ? nlohmann::json(g_subprocess_get_term_sig(process))
                                                              : nlohmann::json(nullptr);
    if (out != nullptr) {
        g_bytes_unref(out);
    }
    if (err != nullptr) {
        g_bytes_unref(err);
    }
    g_object_unref(process);
    run->done(std::move(answer));
}

} // namespace

nlohmann::json testNotificationPayload(double unixTime)
{
    const auto stamp = static_cast<long long>(std::floor(unixTime * 1000.0));
    return {
        {"id", "dashboard-test-" + std::to_string(stamp)},
        {"title", "Tallowmere test notification"},
        {"subtitle", "Sent from the dashboard"},
        {"body", "If you can read this, desktop notifications work."},
        {"target", "notifications"},
        {"severity", "info"},
    };
}

void runTestNotification(std::function<void(nlohmann::json)> done, unsigned timeoutMs)
{
    const auto bundle = shellBundle();
    if (!bundle) {
        done({{"executable", nullptr},
              {"launchError", "The desktop app’s location is unknown: TALLOWMERE_APP_BUNDLE is not set."},
              {"exitStatus", nullptr}, {"signal", nullptr}, {"answer", nullptr},
              {"standardOutput", ""}, {"standardError", ""}, {"timedOut", false}});
        return;
    }
    auto run = std::make_unique<Run>();
    run->done = std::move(done);
    run->executable = (*bundle / "Contents" / "MacOS" / "tallowmere").string();

    const char* argv[] = {run->executable.c_str(), "--desktop-notification", "deliver", nullptr};
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_newv(
        argv, static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE
                                            | G_SUBPROCESS_FLAGS_STDERR_PIPE),
        &error);
    if (process == nullptr) {
        nlohmann::json answer = {{"executable", run->executable}, {"launchError", error->message},
                                 {"exitStatus", nullptr}, {"signal", nullptr}, {"answer", nullptr},
                                 {"standardOutput", ""}, {"standardError", ""}, {"timedOut", false}};
        g_error_free(error);
        run->done(std::move(answer));
        return;
    }
    const std::string payload = testNotificationPayload(currentUnixTime()).dump();
    GBytes* input = g_bytes_new(payload.data(), payload.size());
    run->cancellable = g_cancellable_new();
    run->timer = g_timeout_add_full(G_PRIORITY_DEFAULT, timeoutMs, stopCommand,
                                    new TimeLimit {run.get(), G_SUBPROCESS(g_object_ref(process))},
                                    [](gpointer data) {
                                        auto* limit = static_cast<TimeLimit*>(data);
                                        g_object_unref(limit->process);
                                        delete limit;
                                    });
    GCancellable* cancellable = run->cancellable;
    g_subprocess_communicate_async(process, input, cancellable, finished, run.release());
    g_bytes_unref(input);
}

} // namespace tallowmere::dashboard
