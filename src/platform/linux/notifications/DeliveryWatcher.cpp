#include "platform/linux/notifications/DeliveryWatcher.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/linux/glib/GObjectRef.h"
#include "platform/linux/posix/ChildSpawn.h"

namespace tallowmere {

namespace {

// What the command answers when the child ended without a word (it crashed or was killed).
constexpr const char* kNoAnswer =
    R"({"platform":"darwin","state":"unavailable","error":"The system could not accept the notification"})";

void redirectToNothing(int descriptor, int flags) {
    const int nothing = ::open("/dev/null", flags | O_CLOEXEC);
    if (nothing < 0) return;
    ::dup2(nothing, descriptor);
    ::close(nothing);
}

[[noreturn]] void passOnResult(StandardStreams& streams, int input) {
    std::string result;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(input, buffer, sizeof buffer);
        if (count > 0) {
            result.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    streams.writeOutput(result.empty() ? std::string(kNoAnswer) : result);
    std::_Exit(0);
}

void startThisExecutable(const std::string& address) {
    gchar* executable = g_file_read_link("/proc/self/exe", nullptr);
    if (executable == nullptr) return;
    posix::ChildSpawn spawn;
    spawn.executable = executable;
    g_free(executable);
    spawn.arguments = {address};
    spawn.descriptors = {{STDOUT_FILENO, -1, true}, {STDERR_FILENO, -1, true}};
    // The window it opens outlives this short-lived process.
    spawn.newSession = true;
    const auto child = posix::spawnChild(spawn);
    if (!child) return;
    // Reaped whenever it ends, should this process still be running then.
    std::thread([pid = *child] { (void)posix::waitForChild(pid); }).detach();
}

}  // namespace

bool continueDeliveryInWatcher(StandardStreams& streams) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) return false;  // then this process posts, as it always could
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return false;
    }
    if (child > 0) {
        ::close(channel[1]);
        passOnResult(streams, channel[0]);
    }
    ::close(channel[0]);
    // Out of the caller's process group and session: the caller waits for the command only.
    ::setsid();
    ::dup2(channel[1], STDOUT_FILENO);
    ::close(channel[1]);
    redirectToNothing(STDIN_FILENO, O_RDONLY);
    // Whatever else the caller left open is not the handler's to inherit.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    return true;
}

void releaseCommandOutput() {
    redirectToNothing(STDOUT_FILENO, O_WRONLY);
}

void openAddressFromNotification(const std::string& address) {
    if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, nullptr)) return;
    gchar* scheme = g_uri_parse_scheme(address.c_str());
    const auto handler =
        GObjectRef<GAppInfo>::adopt(scheme != nullptr ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr);
    g_free(scheme);
    if (handler) {
        GList uris{const_cast<gchar*>(address.c_str()), nullptr, nullptr};
        GError* error = nullptr;
        if (g_app_info_launch_uris(handler.get(), &uris, nullptr, &error)) return;
        // Standard error is the command's caller's and already let go: the journal is where a
        // process that outlived its command is heard.
        const char* id = g_app_info_get_id(handler.get());
        syslog(LOG_USER | LOG_WARNING,
               "The desktop's handler %s could not open a clicked notification's address (%s), so this copy "
               "of Tallowmere opens it itself.",
               id != nullptr ? id : g_app_info_get_name(handler.get()),
               error != nullptr ? error->message : "no reason given");
        g_clear_error(&error);
    }
    startThisExecutable(address);
}

}  // namespace tallowmere
