#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Download.h"

namespace tallowmere {

// A download as the engine drives it: it asks its delegate for a destination and may fail.
// It holds the engine's rule that the destination handler is answered exactly once.
class FakeDownload final : public Download, public std::enable_shared_from_this<FakeDownload> {
public:
    void setDelegate(std::weak_ptr<DownloadDelegate> newDelegate) override { delegate = std::move(newDelegate); }

    // The response has arrived: ask where to write. Without a delegate the download is cancelled.
    void askForDestination(const std::string& suggestedFilename) {
        auto strong = delegate.lock();
        if (!strong) {
            cancelled = true;
            return;
        }
        std::weak_ptr<FakeDownload> weak = shared_from_this();
        strong->downloadDecideDestination(*this, suggestedFilename, [weak](std::optional<std::string> path) {
            auto self = weak.lock();
            if (!self) return;
            if (self->answers++ > 0) throw std::logic_error("the destination handler was called twice");
            if (path) {
                self->destination = std::move(path);
            } else {
                self->cancelled = true;
            }
        });
    }
    void fail(const WebError& error) {
        if (auto strong = delegate.lock()) strong->downloadDidFail(*this, error);
    }

    std::weak_ptr<DownloadDelegate> delegate;
    std::optional<std::string> destination;
    bool cancelled = false;
    int answers = 0;
};

}  // namespace tallowmere
