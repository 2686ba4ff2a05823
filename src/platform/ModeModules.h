#pragma once

#include "platform/PlatformPorts.h"

// Modes that need heavy libraries live in modules inside the bundle's Frameworks folder, so that
// a mode loads only what it uses: the command modes start often and must start fast.

// The notification command mode (D-Bus, ICU). Never returns.
#define TALLOWMERE_NOTIFICATION_MODULE "libtallowmere-notifications.so"
#define TALLOWMERE_NOTIFICATION_ENTRY "tallowmere_run_notification_command"

// The notification command mode's light half, without GLib, tried first: answers "status" (and
// what needs no notification centre) where it can and then never returns; returns having touched
// nothing when the full module must answer.
#define TALLOWMERE_NOTIFICATION_STATUS_MODULE "libtallowmere-notification-status.so"
#define TALLOWMERE_NOTIFICATION_STATUS_ENTRY "tallowmere_run_notification_status_command"

extern "C" {
typedef void (*TallowmereNotificationEntry)(const tallowmere::PlatformPorts* ports, const char* operation);
}
