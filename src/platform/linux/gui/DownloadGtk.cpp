#include "platform/linux/gui/DownloadGtk.h"

#include <optional>
#include <string>

namespace tallowmere {

DownloadGtk::DownloadGtk(WebKitDownload* download, std::function<void(DownloadGtk*)> ended)
    : download_(GObjectRef<WebKitDownload>::retain(download)), ended_(std::move(ended)) {
    decideDestination_ = SignalConnection(download, "decide-destination", G_CALLBACK(decideDestination), this);
    failed_ = SignalConnection(download, "failed", G_CALLBACK(failed), this);
    finished_ = SignalConnection(download, "finished", G_CALLBACK(finished), this);
}

DownloadGtk::~DownloadGtk() = default;

gboolean DownloadGtk::decideDestination(WebKitDownload* download, const char* suggestedFilename, gpointer data) {
    auto* self = static_cast<DownloadGtk*>(data);
    auto delegate = self->delegate_.lock();
    if (!delegate) {
        self->cancelledByDelegate_ = true;
        webkit_download_cancel(download);
        return TRUE;
    }
    // The engine waits for the destination until it is set: the answer may come later, from
    // a dialog. The handler keeps the engine's download alive until then.
    std::weak_ptr<DownloadGtk> weak = self->shared_from_this();
    auto engine = GObjectRef<WebKitDownload>::retain(download);
    delegate->downloadDecideDestination(
        *self, suggestedFilename != nullptr ? suggestedFilename : "",
        [weak, engine, answered = false](std::optional<std::string> path) mutable {
            if (answered) return;
            answered = true;
            if (path) {
                // The save dialog has already asked whether to replace an existing file.
                webkit_download_set_allow_overwrite(engine.get(), TRUE);
                webkit_download_set_destination(engine.get(), path->c_str());
                return;
            }
            if (auto strong = weak.lock()) strong->cancelledByDelegate_ = true;
            webkit_download_cancel(engine.get());
        });
    return TRUE;
}

void DownloadGtk::failed(WebKitDownload*, GError* error, gpointer data) {
    auto* self = static_cast<DownloadGtk*>(data);
    // A cancellation that the delegate chose is not a failure to report.
    if (self->cancelledByDelegate_) return;
    if (auto delegate = self->delegate_.lock()) {
        WebError webError;
        if (error != nullptr) {
            webError.domain = g_quark_to_string(error->domain);
            webError.code = error->code;
            webError.description = error->message != nullptr ? error->message : "";
        }
        delegate->downloadDidFail(*self, webError);
    }
}

void DownloadGtk::finished(WebKitDownload*, gpointer data) {
    // Also emitted after "failed": either way the engine is done with this download.
    auto* self = static_cast<DownloadGtk*>(data);
    if (self->ended_) {
        auto ended = std::move(self->ended_);
        self->ended_ = nullptr;
        ended(self);  // may destroy this object
    }
}

}  // namespace tallowmere
