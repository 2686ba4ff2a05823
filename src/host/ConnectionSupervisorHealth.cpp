#include "common/StartupTrace.h"
#include "host/CommandLineOptions.h"
#include "host/ConnectionSupervisor.h"
#include "host/HealthJudgement.h"
#include "host/HostTexts.h"
#include "notifications/NotificationTarget.h"
#include "updater/UpdateLaunchReport.h"

namespace tallowmere {

namespace {
constexpr double kHealthTimeout = 1.0;
// A health answer is well under a hundred bytes; anything near this is not one.
constexpr std::size_t kHealthBodyLimit = 64 * 1024;
constexpr double kPageLoadTimeout = 60.0;
constexpr double kTargetLoadTimeout = 60.0;
}  // namespace

void ConnectionSupervisor::connect() {
    traceStartup("connect");
    if (owner_.applicationEnding()) return;
    if (!readEndpoint()) {
        // No usable endpoint file yet: the dashboard has not started, or not finished starting.
        if (!launched_) launchDashboard();
        retrySoon();
        owner_.attemptAnswered();
        return;
    }
    const std::string health = endpoint_->appendingPathComponent("api/health").toString();
    ports_.http->get(health, kHealthTimeout, kHealthBodyLimit, [weak = weak_from_this()](std::optional<HttpResponse> response) {
        if (const auto self = weak.lock()) self->healthAnswerArrived(response);
    });
}

void ConnectionSupervisor::healthAnswerArrived(const std::optional<HttpResponse>& response) {
    traceStartup("health-answer");
    if (owner_.applicationEnding()) return;
    switch (judgeHealthAnswer(response, expectedInstance_, bundleBuildNumber(*ports_.platform.bundle))) {
        case HealthVerdict::verified:
            // A freshly installed version has proved itself to the update helper.
            reportLaunchState(LaunchState::verified);
            showDashboard();
            break;
        case HealthVerdict::versionConflict:
            // Retrying cannot help while the other build holds the port: wait for the user.
            setStatus(hosttexts::kVersionConflict);
            reportLaunchState(LaunchState::unreachable);
            break;
        case HealthVerdict::failed:
            healthCheckFailed();
            break;
    }
    owner_.attemptAnswered();
}

void ConnectionSupervisor::showDashboard() {
    if (!window_ || !webView_) return;
    ready_ = true;
    // "Opening Tallowmere…" stays on screen for at least one frame. An answer that comes before
    // the window has drawn its first frame (a dashboard that was already up, a start-up that
    // asked early) starts the page at once but puts it on screen only after that frame; once
    // the window has drawn, this all happens at once and in this order.
    window_->afterFirstFrame([weak = weak_from_this()] {
        const auto self = weak.lock();
        // A failed load or a Retry since then has brought the recovery view back.
        if (!self || !self->ready_ || self->owner_.applicationEnding()) return;
        self->window_->setContent(self->webView_);
        traceStartup("dashboard-on-screen");
    });
    // Laid out at once, so that a page asked for before the first frame loads at its size.
    window_->prepareContent(webView_);
    if (const auto url = destination()) loadOwnPage(url->toString(), kPageLoadTimeout);
    window_->afterFirstFrame([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->owner_.applicationEnding()) return;
        self->owner_.dashboardShown();
    });
}

std::optional<Url> ConnectionSupervisor::destination() {
    if (!endpoint_) return std::nullopt;
    std::optional<std::string> fragment;
    if (bootstrap_) {
        fragment = "launch=" + *bootstrap_;
        if (pendingTarget_ && validNotificationTarget(*pendingTarget_)) *fragment += "&target=" + *pendingTarget_;
        // The token opens one page only; the next accepted endpoint file brings a new one.
        bootstrap_.reset();
    } else if (pendingTarget_ && !pendingTarget_->empty()) {
        fragment = *pendingTarget_;
    }
    return endpoint_->withFragment(fragment);
}

void ConnectionSupervisor::applyTargetArgument() {
    const auto target = optionValue(ports_.platform.process->arguments(), "--target");
    if (target && validNotificationTarget(*target)) pendingTarget_ = *target;
}

void ConnectionSupervisor::showTarget(const std::string& target) {
    if (!validNotificationTarget(target)) return;
    pendingTarget_ = target;
    if (ready_ && webView_) {
        if (const auto url = destination()) loadOwnPage(url->toString(), kTargetLoadTimeout);
    }
}

}  // namespace tallowmere
