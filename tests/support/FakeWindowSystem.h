#pragma once

#include <functional>
#include <stdexcept>
#include <memory>
#include <string>
#include <vector>

#include "platform/WindowSystem.h"

namespace tallowmere {

class FakeLabel final : public Label {
public:
    explicit FakeLabel(std::string initial) { history.push_back(std::move(initial)); }
    void setText(const std::string& text) override { history.push_back(text); }
    std::string text() const override { return history.back(); }
    // Every text the label has shown, the first one included.
    std::vector<std::string> history;
};

class FakeRecoveryView final : public RecoveryView {
public:
    FakeRecoveryView(const std::string& initialText, std::function<void()> retry)
        : label(std::make_shared<FakeLabel>(initialText)), retry_(std::move(retry)) {}
    std::shared_ptr<Label> statusLabel() const override { return label; }
    // Presses the Retry button.
    void pressRetry() {
        if (retry_) retry_();
    }
    std::shared_ptr<FakeLabel> label;

private:
    std::function<void()> retry_;
};

class FakeWebView final : public WebView {
public:
    struct Load {
        std::string url;
        double timeoutSeconds = 0;
    };
    void setDelegate(std::weak_ptr<WebViewDelegate> newDelegate) override { delegate = std::move(newDelegate); }
    void load(const std::string& url, double timeoutSeconds) override { loads.push_back({url, timeoutSeconds}); }
    std::optional<std::string> currentURL() const override {
        if (loads.empty()) return std::nullopt;
        return loads.back().url;
    }
    double pageZoom() const override { return zoom; }
    void setPageZoom(double factor) override {
        // The engine takes any positive factor as it is.
        if (!(factor > 0)) throw std::invalid_argument("page zoom must be positive");
        zoom = factor;
    }
    std::weak_ptr<WebViewDelegate> delegate;
    std::vector<Load> loads;
    double zoom = 1.0;  // a new view's natural size
};

class FakeWindow final : public Window {
public:
    explicit FakeWindow(WindowShape windowShape) : shape(std::move(windowShape)) {}
    void setContent(std::shared_ptr<View> view) override { content_ = std::move(view); }
    void prepareContent(const std::shared_ptr<View>& view) override { prepared.push_back(view); }
    std::shared_ptr<View> content() const override { return content_; }
    void center() override { ++centerCalls; }
    void present() override {
        ++presentCalls;
        if (!holdsFirstFrame) drawFrame();
    }
    void forgetFrame() override { frameForgotten = true; }
    void afterFirstFrame(std::function<void()> work) override {
        if (firstFrameDrawn) {
            work();
            return;
        }
        waitingForFirstFrame.push_back(std::move(work));
    }
    // Draws a frame of what the window holds now, as the toolkit does some time after it was
    // presented: the first one runs the work that waited for it.
    void drawFrame() {
        if (presentCalls == 0) return;  // a window never presented draws nothing
        drawnContents.push_back(content_);
        if (firstFrameDrawn) return;
        firstFrameDrawn = true;
        auto waiting = std::move(waitingForFirstFrame);
        waitingForFirstFrame.clear();
        for (const auto& work : waiting) work();
    }
    bool frameForgotten = false;
    WindowShape shape;
    int centerCalls = 0;
    int presentCalls = 0;
    // Whether the first frame waits for the test's drawFrame() instead of coming with present().
    bool holdsFirstFrame = false;
    bool firstFrameDrawn = false;
    std::vector<std::function<void()>> waitingForFirstFrame;
    std::vector<std::shared_ptr<View>> drawnContents;  // what each frame showed, in order
    std::vector<std::shared_ptr<View>> prepared;       // views laid out out of sight, in order

private:
    std::shared_ptr<View> content_;
};

// The application and its views, recording what the logic asked of them.
class FakeWindowSystem final : public WindowSystem {
public:
    struct Alert {
        std::string title;
        std::string detail;
    };

    void terminate() override { ++terminateRequests; }
    void replyToApplicationShouldTerminate(bool shouldTerminate) override {
        terminationAnswers.push_back(shouldTerminate);
    }
    void activate() override { ++activations; }
    void setApplicationIcon(const std::string& imagePath) override { applicationIcon = imagePath; }
    void alert(const std::string& title, const std::string& detail) override {
        alerts.push_back({title, detail});
        // The alert is modal: whatever the test does "while it is up" happens before it returns.
        if (whileAlertIsUp) whileAlertIsUp(alerts.back());
    }
    std::function<void(const Alert&)> whileAlertIsUp;

    std::function<void()> whileMakingWindow;  // what else the test looks at the moment a window is made
    bool windowsHoldFirstFrame = false;        // new windows draw only when the test says so
    std::shared_ptr<Window> makeWindow(const WindowShape& shape) override {
        if (whileMakingWindow) whileMakingWindow();
        windows.push_back(std::make_shared<FakeWindow>(shape));
        windows.back()->holdsFirstFrame = windowsHoldFirstFrame;
        return windows.back();
    }
    std::shared_ptr<WebView> makeWebView() override {
        webViews.push_back(std::make_shared<FakeWebView>());
        return webViews.back();
    }
    std::shared_ptr<RecoveryView> makeRecoveryView(const std::string& initialText, std::function<void()> retry) override {
        recoveryViews.push_back(std::make_shared<FakeRecoveryView>(initialText, std::move(retry)));
        return recoveryViews.back();
    }
    void setMainMenu(const std::vector<Menu>& menus) override {
        menuBar = menus;
        ++menuBarsSet;
    }

    // Chooses the item titled `title` as a person would; answers false when there is none.
    bool chooseMenuItem(const std::string& title) {
        for (const auto& menu : menuBar) {
            for (const auto& item : menu.items) {
                if (item.separator || item.title != title) continue;
                if (item.run) item.run();
                return true;
            }
        }
        return false;
    }

    int terminateRequests = 0;
    std::vector<bool> terminationAnswers;  // deferred answers, in order
    int activations = 0;
    std::optional<std::string> applicationIcon;
    std::vector<Alert> alerts;
    std::vector<std::shared_ptr<FakeWindow>> windows;
    std::vector<std::shared_ptr<FakeWebView>> webViews;
    std::vector<std::shared_ptr<FakeRecoveryView>> recoveryViews;
    std::vector<Menu> menuBar;
    int menuBarsSet = 0;
};

}  // namespace tallowmere
