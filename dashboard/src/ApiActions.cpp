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

void countPageLoads(GTask* task, gpointer, gpointer data, GCancellable*)
{
    std::size_t total = 0;
    for (const auto& path : *static_cast<const std::vector<std::string>*>(data)) {
        total += countLines(path);
    }
    g_task_return_int(task, static_cast<gssize>(total));
}

struct ExportReply {
    PendingReply reply;
    nlohmann::json build;
};

void answerExport(GObject*, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<ExportReply> pending(static_cast<ExportReply*>(data));
    const gssize pageLoads = g_task_propagate_int(G_TASK(result), nullptr);
    if (pending->reply.gone()) {
        return;
    }
    const nlohmann::ordered_json summary = {
        {"app", "Tallowmere"},
        {"build", pending->build},
        {"exportedAt", isoTime(currentUnixTime())},
        {"pageLoads", pageLoads < 0 ? 0 : pageLoads},
    };
    SoupServerMessage* message = pending->reply.message();
    setResponseHeader(message, "Content-Disposition", "attachment; filename=\"tallowmere-export.json\"");
    replyBytes(message, SOUP_STATUS_OK, "application/json", summary.dump(2) + "\n");
    pending->reply.resume();
}

} // namespace

void serveExport(ServerState& state, SoupServerMessage* message)
{
    // Reading the log takes as long as the log is long; the thread that answers health must not
    // wait for it.
    auto* pending = new ExportReply {PendingReply(message), state.build};
    GTask* task = g_task_new(nullptr, nullptr, answerExport, pending);
    g_task_set_task_data(task,
                         new std::vector<std::string> {state.dataDirectory + "/" + previousPageLogFileName,
                                                       state.dataDirectory + "/" + pageLogFileName},
                         [](gpointer paths) { delete static_cast<std::vector<std::string>*>(paths); });
    g_task_run_in_thread(task, countPageLoads);
    g_object_unref(task);
}

} // namespace tallowmere::dashboard
