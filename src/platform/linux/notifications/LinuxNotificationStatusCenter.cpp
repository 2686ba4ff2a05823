/*
 * Reports whether notifications can be shown and whether clicks on them can come back, and posts
 * nothing itself. Each settings query opens its own bus connection and asks about the notification
 * service's name; it ends early with `unavailable` when the name is absent or the question fails.
 * Otherwise the permission comes from Plasma's settings or from the recorded answer, depending on
 * the desktop, and a running service is then asked for its capabilities.
 */
#include "platform/linux/notifications/LinuxNotificationStatusCenter.h"

#include <algorithm>

#include "platform/linux/notifications/NotificationRecordFile.h"
#include "platform/linux/notifications/NotificationRecords.h"
#include "platform/linux/notifications/PlasmaNotificationSettings.h"
#include "platform/linux/notifications/SessionBusQuery.h"

namespace tallowmere {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kApplicationId = "app.tallowmere.desktop";

ProgramError notificationError(long code, std::string description) {
    return ProgramError{"Tallowmere.Notifications", code, std::move(description)};
}

class BusStatusNotificationCenter final : public NotificationCenter {
public:
    // `ports.process` and `ports.files` must not be null: both are dereferenced here to work out
    // the record's path and the user id.
    BusStatusNotificationCenter(const PlatformPorts& ports, std::string sessionBusAddress,
                                std::chrono::milliseconds busTimeout)
        : process_(ports.process),
          files_(ports.files),
          permissionRecord_(notificationPermissionRecordPath(*ports.process, *ports.files), ports.process->userId()),
          sessionBusAddress_(std::move(sessionBusAddress)),
          busTimeout_(busTimeout) {}

    // The delegate is not owned; it is only stored and handed back.
    void setDelegate(NotificationCenterDelegate* delegate) override { delegate_ = delegate; }
    NotificationCenterDelegate* delegate() const override { return delegate_; }

    void requestAuthorization(AuthorizationOptions,
                              std::function<void(bool, std::optional<ProgramError>)> completion) override {
        completion(false, notificationError(5, "Asking for permission needs the full notification centre"));
    }

    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override {
        // The deadline is taken per query, so a later query gets the full timeout again.
        const auto deadline = std::chrono::steady_clock::now() + busTimeout_;
        auto bus = SessionBusQuery::connect(sessionBusAddress_, deadline);
        // A bus that cannot be reached or does not answer has no notification service.
        using NameState = SessionBusQuery::NameState;
        // A failed connection is turned into `absent`, which leaves by the early return below.
        // That is why `*bus` may be dereferenced further down without another check.
        const auto available = bus ? (*bus)->nameState(kService) : Result<NameState>(NameState::absent);
        if (!available || *available == NameState::absent) {
            completion(NotificationSettings{AuthorizationStatus::unavailable, NotificationSetting::notSupported});
            return;
        }
        const auto desktop = process_->variable("XDG_CURRENT_DESKTOP").value_or("");
        // The record is read anew for each query, so a changed answer shows without building a new
        // centre. When it yields no settings, the default `NotificationSettings` stand in.
        auto settings = desktopIsPlasma(desktop)
                            ? readPlasmaNotificationSettings(*process_, *files_, kApplicationId)
                            : recordedNotificationSettings(permissionRecord_.read()).value_or(NotificationSettings{});
        // A click can only arrive from a service that offers actions. A service the bus would
        // have to start is not started for a status (a desktop that cannot run it would make
        // every status wait for the failed start); until it runs it has offered nothing.
        if (*available == NameState::owned) {
            const auto offered = (*bus)->callForStrings(kService, kServicePath, kService, "GetCapabilities");
            // A failed capabilities call only means that clicks do not arrive; the authorization
            // status found above stays as it is.
            settings.clicksReachApplication =
                offered && std::find(offered->begin(), offered->end(), "actions") != offered->end();
        } else {
            settings.clicksReachApplication = false;
        }
        completion(settings);
    }

    void add(const NotificationRequest&, std::function<void(std::optional<ProgramError>)> completion) override {
        completion(notificationError(6, "Posting needs the full notification centre"));
    }

    void removeAllPendingNotificationRequests() override {}
    void removeAllDeliveredNotifications() override {}

private:
    // Shared ownership keeps both ports alive even after the `PlatformPorts` passed to the
    // constructor is gone.
    std::shared_ptr<ProcessEnvironment> process_;
    std::shared_ptr<FileSystem> files_;
    NotificationRecordFile permissionRecord_;
    // Kept because the connection is not: each query connects with this address again.
    std::string sessionBusAddress_;
    std::chrono::milliseconds busTimeout_;
    NotificationCenterDelegate* delegate_ = nullptr;
};

}  // namespace

std::shared_ptr<NotificationCenter> makeLinuxNotificationStatusCenter(const PlatformPorts& ports,
                                                                      std::string sessionBusAddress,
                                                                      std::chrono::milliseconds busTimeout) {
    return std::make_shared<BusStatusNotificationCenter>(ports, std::move(sessionBusAddress), busTimeout);
}

}  // namespace tallowmere
