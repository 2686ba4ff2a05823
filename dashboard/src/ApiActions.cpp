#include "HttpReply.h"
#include "HttpRoutes.h"
#include "Log.h"
#include "PageLog.h"
#include "TestNotification.h"
#include "UpdateRequest.h"

#include <libsoup/soup.h>

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace tallowmere::dashboard {

void serveTestNotification(ServerState& state, SoupServerMessage* message)
{
    if (!requireSession(state, message)) {
        return;
    }
    auto pending = std::make_shared<PendingReply>(message);
    runTestNotification([pending](nlohmann::json answer) {
        const auto status = answer["exitStatus"];
        logLine("test notification: the desktop app ended with status "
                + (status.is_number() ? status.dump() : std::string("unknown")));
        if (!pending->gone()) {
            replyJson(pending->message(), SOUP_STATUS_OK, answer);
            pending->resume();
        }
    }, state.faults.commandTimeoutMs.value_or(testNotificationTimeoutMs));
}

void serveUpdateCheck(ServerState& state, SoupServerMessage* message)
{
    if (!requireSession(state, message)) {
        return;
    }
    const double now = currentUnixTime();
    if (const auto error = writeUpdateRequest(state.dataDirectory, now)) {
        logLine(*error);
        replyJson(message, SOUP_STATUS_INTERNAL_SERVER_ERROR, {{"requested", false}, {"error", *error}});
        return;
    }
    logLine("left an update check request for the desktop app");
    replyJson(message, SOUP_STATUS_OK, {{"requested", true}, {"file", updateRequestFileName}, {"time", now}});
}

namespace {

// Lines of a regular file, counted in blocks; 0 for anything else (a FIFO planted at the path
// must not hang the worker).
std::size_t countLines(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        return 0;
    }
    struct stat info {};
    std::size_t lines = 0;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        std::vector<char> block(1 << 16);
        char last = '\n';
        for (;;) {
            const ssize_t got = ::read(fd, block.data(), block.size());
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            lines += static_cast<std::size_t>(std::count(block.begin(), block.begin() + got, '\n'));
            last = block[static_cast<std::size_t>(got) - 1];
        }
        if (last != '\n') {
            ++lines;
        }
    }
    ::close(fd);
    return lines;
}

// One export's count of page loads. The request's side creates it and frees it; the worker
// reads the paths and writes the count in between. GTask orders the two sides with GLib's own
// locks, which ThreadSanitizer cannot see; each hand-over is therefore also an acquire/release
// pair of ours, so the ordering is checked rather than assumed: the worker touches nothing
// before it has taken the job, and the request's side touches nothing after handing it over
// until it has taken it back.
struct ExportJob {
    ExportJob(SoupServerMessage* message, nlohmann::json buildInfo, std::vector<std::string> logPaths)
        : reply(message), build(std::move(buildInfo)), paths(std::move(logPaths))
    {
    }

    // Request side only.
    PendingReply reply;
    nlohmann::json build;
    // Written before the hand-over, then the worker's until it hands the job back.
    std::vector<std::string> paths;
    std::size_t pageLoads = 0;

    std::atomic<bool> withWorker {false};
    std::atomic<bool> backFromWorker {false};
};

void countPageLoads(GTask* task, gpointer, gpointer data, GCancellable*)
{
    auto* job = static_cast<ExportJob*>(data);
    if (!job->withWorker.load(std::memory_order_acquire)) {
        g_error("export: the worker started before the job was handed over");
    }
    std::size_t total = 0;
    for (const auto& path : job->paths) {
        total += countLines(path);
    }
    job->pageLoads = total;
    job->backFromWorker.store(true, std::memory_order_release);
    // The job is the request side's again: nothing of it is touched from here on.
    g_task_return_boolean(task, TRUE);
}

void answerExport(GObject*, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<ExportJob> job(static_cast<ExportJob*>(data));
    g_task_propagate_boolean(G_TASK(result), nullptr);
    if (!job->backFromWorker.load(std::memory_order_acquire)) {
        g_error("export: the answer came before the worker handed the job back");
    }
    if (job->reply.gone()) {
        return;
    }
    const nlohmann::ordered_json summary = {
        {"app", "Tallowmere"},
        {"build", job->build},
        {"exportedAt", isoTime(currentUnixTime())},
        {"pageLoads", job->pageLoads},
    };
    SoupServerMessage* message = job->reply.message();
    setResponseHeader(message, "Content-Disposition", "attachment; filename=\"tallowmere-export.json\"");
    replyBytes(message, SOUP_STATUS_OK, "application/json", summary.dump(2) + "\n");
    job->reply.resume();
}

} // namespace

void serveExport(ServerState& state, SoupServerMessage* message)
{
    // Reading the log takes as long as the log is long; the thread that answers health must not
    // wait for it.
    auto* job = new ExportJob(message, state.build,
                              {state.dataDirectory + "/" + previousPageLogFileName,
                               state.dataDirectory + "/" + pageLogFileName});
    // The callback frees the job; the task only lends it to the worker.
    GTask* task = g_task_new(nullptr, nullptr, answerExport, job);
    g_task_set_task_data(task, job, nullptr);
    job->withWorker.store(true, std::memory_order_release);
    g_task_run_in_thread(task, countPageLoads);
    g_object_unref(task);
}

} // namespace tallowmere::dashboard
