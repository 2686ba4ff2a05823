#include "platform/linux/notifications/LinuxNotificationStatusCenter.h"

#include <unistd.h>

#include "common/Paths.h"
#include "platform/linux/notifications/NotificationRecordFile.h"
#include "platform/linux/notifications/NotificationRecords.h"

namespace tallowmere {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";

ProgramError notificationError(long code, std::string description) {
    return ProgramError{"Tallowmere.Notifications", code, std::move(description)};
}

class BusStatusNotificationCenter final : public NotificationCenter {
public:
    BusStatusNotificationCenter(const PlatformPorts& ports, std::vector<BusSocketAddress> sessionBus,
                                std::chrono::milliseconds busTimeout)
        : permissionRecord_(notificationPermissionRecordPath(*ports.process, *ports.files), ports.process->userId()),
          sessionBus_(std::move(sessionBus)),
          busTimeout_(busTimeout) {}

    void setDelegate(NotificationCenterDelegate* delegate) override { delegate_ = delegate; }
    NotificationCenterDelegate* delegate() const override { return delegate_; }

    void requestAuthorization(AuthorizationOptions,
                              std::function<void(bool, std::optional<ProgramError>)> completion) override {
        completion(false, notificationError(5, "Asking for permission needs the full notification centre"));
    }

    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override {
        if (!serviceAvailable()) {
            completion(NotificationSettings{AuthorizationStatus::unavailable, NotificationSetting::notSupported});
            return;
        }
        completion(recordedNotificationSettings(permissionRecord_.read()).value_or(NotificationSettings{}));
    }

    void add(const NotificationRequest&, std::function<void(std::optional<ProgramError>)> completion) override {
        completion(notificationError(6, "Posting needs the full notification centre"));
    }

    void removeAllPendingNotificationRequests() override {}
    void removeAllDeliveredNotifications() override {}

private:
    // Whether a notification service owns its name on the bus or can be started by it. A bus
    // that cannot be reached or does not answer has none.
    bool serviceAvailable() const {
        const auto deadline = std::chrono::steady_clock::now() + busTimeout_;
        // The bus compares the claimed user with the socket peer's credentials: the effective user.
        auto bus = MinimalBusClient::connect(sessionBus_, ::geteuid(), deadline);
        if (!bus) return false;
        const auto available = (*bus)->nameOwnedOrActivatable(kService);
        return available && *available;
    }

    NotificationRecordFile permissionRecord_;
    std::vector<BusSocketAddress> sessionBus_;
    std::chrono::milliseconds busTimeout_;
    NotificationCenterDelegate* delegate_ = nullptr;
};

}  // namespace

std::shared_ptr<NotificationCenter> makeLinuxNotificationStatusCenter(const PlatformPorts& ports,
                                                                      std::vector<BusSocketAddress> sessionBus,
                                                                      std::chrono::milliseconds busTimeout) {
    return std::make_shared<BusStatusNotificationCenter>(ports, std::move(sessionBus), busTimeout);
}

std::optional<std::vector<BusSocketAddress>> sessionBusSockets(const ProcessEnvironment& process,
                                                               const FileSystem& files) {
    if (const auto address = process.variable("DBUS_SESSION_BUS_ADDRESS")) return parseBusSocketAddresses(*address);
    const auto runtime = process.variable("XDG_RUNTIME_DIR");
    if (!runtime || runtime->empty()) return std::nullopt;
    const std::string socket = joinPath(*runtime, "bus");
    if (!files.exists(socket)) return std::nullopt;
    return std::vector<BusSocketAddress>{{socket, false}};
}

}  // namespace tallowmere
