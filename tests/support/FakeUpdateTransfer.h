#pragma once

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/UpdateTransfer.h"

namespace tallowmere {

// Transfers the test answers. As strict as the real port: every callback arrives through the
// main loop, never inside the call that asked; each completion runs once; a cancelled transfer
// reports `cancelled` and nothing else; a download writes a new file only (the destination must
// not exist, its folder must), refuses a body longer than its limit and leaves no file behind
// when it fails.
class FakeUpdateTransfer final : public UpdateTransfer {
public:
    struct Request final : Transfer {
        std::string url;
        std::string destination;  // empty for a fetch
        std::uint64_t maxBytes = 0;
        std::function<void(std::uint64_t, std::optional<std::uint64_t>)> progress;
        std::function<void(Result<std::string>)> fetched;
        std::function<void(Status)> downloaded;
        std::shared_ptr<MainLoop> mainLoop;
        bool answered = false;
        bool cancelled = false;

        void cancel() override {
            if (answered) return;
            cancelled = true;
            finish(transferError(TransferErrorCode::cancelled, "cancelled"));
        }

        // Ends the transfer with an error, through the main loop.
        void finish(const ProgramError& error) {
            if (answered) throw std::logic_error("transfer: a completion runs once");
            answered = true;
            if (!destination.empty()) ::unlink(destination.c_str());
            if (fetched) {
                mainLoop->post([completion = fetched, error] { completion(error); });
            } else {
                mainLoop->post([completion = downloaded, error] { completion(error); });
            }
        }
    };

    explicit FakeUpdateTransfer(std::shared_ptr<MainLoop> mainLoop) : mainLoop_(std::move(mainLoop)) {}

    std::vector<std::shared_ptr<Request>> requests;

    std::shared_ptr<Transfer> fetch(const std::string& url, std::uint64_t maxBytes,
                                    std::function<void(Result<std::string>)> completion) override {
        auto request = std::make_shared<Request>();
        request->url = url;
        request->maxBytes = maxBytes;
        request->fetched = std::move(completion);
        request->mainLoop = mainLoop_;
        requests.push_back(request);
        return request;
    }

    std::shared_ptr<Transfer> download(const std::string& url, const std::string& destination, std::uint64_t maxBytes,
                                       std::function<void(std::uint64_t, std::optional<std::uint64_t>)> progress,
                                       std::function<void(Status)> completion) override {
        struct stat info {};
        if (::lstat(destination.c_str(), &info) == 0) throw std::logic_error("transfer: the destination already exists");
        auto request = std::make_shared<Request>();
        request->url = url;
        request->destination = destination;
        request->maxBytes = maxBytes;
        request->progress = std::move(progress);
        request->downloaded = std::move(completion);
        request->mainLoop = mainLoop_;
        requests.push_back(request);
        return request;
    }

    std::shared_ptr<Request> last() const {
        if (requests.empty()) throw std::logic_error("transfer: nothing was requested");
        return requests.back();
    }

    // The server answers the latest request with `body`, as the real port would see it.
    void answer(const std::string& body) {
        auto request = last();
        if (request->answered) throw std::logic_error("transfer: already answered");
        if (body.size() > request->maxBytes) {
            request->finish(transferError(TransferErrorCode::tooLong, "the body is longer than allowed"));
            return;
        }
        if (request->fetched) {
            request->answered = true;
            mainLoop_->post([completion = request->fetched, body] { completion(body); });
            return;
        }
        {
            std::ofstream file(request->destination, std::ios::binary);
            if (!file) {
                request->finish(transferError(TransferErrorCode::localFile, "cannot create the file"));
                return;
            }
            file << body;
        }
        ::chmod(request->destination.c_str(), 0600);
        request->answered = true;
        const auto total = static_cast<std::uint64_t>(body.size());
        mainLoop_->post([progress = request->progress, total] {
            progress(total / 2, total);
            progress(total, total);
        });
        mainLoop_->post([completion = request->downloaded] { completion(success()); });
    }

    void fail(TransferErrorCode code) { last()->finish(transferError(code, "failed")); }

private:
    std::shared_ptr<MainLoop> mainLoop_;
};

}  // namespace tallowmere
