// Plasma's notification settings file, which another program writes, read on any text: the
// reading always names Plasma's place, blocks only when a line of the application's own group
// switches popups off, and reads the same after lines of other groups are appended.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "platform/linux/notifications/PlasmaNotificationSettings.h"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string id = "app.tallowmere.desktop";
    const auto settings = plasmaNotificationSettings(text, id);
    FUZZ_CHECK(settings.settingsPlace == kPlasmaNotificationSettingsPlace, "the place is always Plasma's");
    FUZZ_CHECK(settings.authorizationStatus == AuthorizationStatus::authorized ||
                   settings.authorizationStatus == AuthorizationStatus::denied,
               "Plasma has no undecided state");
    if (text.find("[Applications][" + id + "]") == std::string::npos) {
        FUZZ_CHECK(settings.authorizationStatus == AuthorizationStatus::authorized &&
                       settings.alertSetting == NotificationSetting::enabled,
                   "without the application's group everything is allowed");
    }
    if (settings.authorizationStatus == AuthorizationStatus::denied) {
        FUZZ_CHECK(text.find("ShowPopups") != std::string::npos && text.find("ShowInHistory") != std::string::npos,
                   "blocked only by both switches");
    }
    // Another application's group after everything changes nothing for this one.
    const auto appended = plasmaNotificationSettings(text + "\n[Applications][org.example.other]\nShowPopups=false\n"
                                                            "ShowInHistory=false\n",
                                                     id);
    FUZZ_CHECK(appended.authorizationStatus == settings.authorizationStatus &&
                   appended.alertSetting == settings.alertSetting,
               "another application's group does not count");
    return 0;
}
