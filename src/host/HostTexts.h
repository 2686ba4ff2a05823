#pragma once

// The recovery view's message line: every text the host writes there.
namespace tallowmere::hosttexts {

inline constexpr const char* kOpening = "Opening Tallowmere\u2026";
inline constexpr const char* kReconnecting = "Reconnecting to Tallowmere\u2026";
inline constexpr const char* kEndpointGaveUp =
    "The local dashboard isn\u2019t responding. Retry to reconnect. Your settings and history are preserved.";
inline constexpr const char* kHealthGaveUp =
    "The local dashboard isn\u2019t responding. Retry to reconnect. If another copy of Tallowmere is open, quit it "
    "first. Your settings and history are preserved.";
inline constexpr const char* kVersionConflict =
    "Another Tallowmere version owns the dashboard. Quit its window, then retry. Your monitoring and data are "
    "preserved.";
inline constexpr const char* kDashboardMissing =
    "Tallowmere\u2019s dashboard is missing. Repair or reinstall the application.";
inline constexpr const char* kUpdateRecoveryFailed =
    "Update recovery needs attention. Retry to reconnect after resolving the reported issue.";
inline constexpr const char* kConnectionInterrupted =
    "The connection to Tallowmere was interrupted. Retry to reopen the dashboard. Your monitoring service may still "
    "be running.";
inline constexpr const char* kNeedsReload =
    "The dashboard window needs to reload. Retry to reopen it; background monitoring is independent of this "
    "window.";

}  // namespace tallowmere::hosttexts
