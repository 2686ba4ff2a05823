#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Port.h"
#include "platform/WindowSystem.h"

namespace tallowmere {

class Download;

// What a download asks its delegate. Called on the main thread.
class DownloadDelegate {
public:
    virtual ~DownloadDelegate() = default;
    // Where to write the file. `completionHandler` must be called exactly once, now or later, on
    // the main thread: with a file path, or with none to cancel the download (nothing is written).
    virtual void downloadDecideDestination(Download& download, const std::string& suggestedFilename,
                                           std::function<void(std::optional<std::string>)> completionHandler) = 0;
    // The download failed after it had started (not when it was cancelled through the handler).
    virtual void downloadDidFail(Download& download, const WebError& error) = 0;
};

// One download that the web view started. It lives until it has finished or failed.
class Download : public Port {
public:
    // The delegate is held weakly; without one the download is cancelled when it asks.
    virtual void setDelegate(std::weak_ptr<DownloadDelegate> delegate) = 0;
};

}  // namespace tallowmere
