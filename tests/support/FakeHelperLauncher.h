#pragma once

#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "platform/HelperLauncher.h"
#include "platform/MainLoop.h"

namespace tallowmere {

// Records helper launches; the test says when the helper is ready or that it failed. As
// strict as the real port: the program must be an executable file, the answer comes through
// the main loop, once.
class FakeHelperLauncher final : public HelperLauncher {
public:
    explicit FakeHelperLauncher(std::shared_ptr<MainLoop> mainLoop) : mainLoop_(std::move(mainLoop)) {}

    struct Helper final : StartedHelper {
        bool ready = false;
        int stops = 0;
        void stop() override { ++stops; }
    };
    struct Launch {
        ChildLaunch launch;
        std::function<void(Status)> completion;
        bool answered = false;
        std::shared_ptr<Helper> helper = std::make_shared<Helper>();
    };
    std::vector<Launch> launches;
    bool cannotStart = false;

    std::shared_ptr<StartedHelper> startAwaitingReady(const ChildLaunch& launch,
                                                      std::function<void(Status)> completion) override {
        struct stat info {};
        const bool runnable = ::stat(launch.executable.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                              (info.st_mode & S_IXUSR) != 0;
        if (!runnable || cannotStart) {
            mainLoop_->post([completion, missing = launch.executable] {
                completion(programError(2, missing + ": cannot start"));
            });
            launches.push_back({launch, nullptr, true});
            return launches.back().helper;
        }
        launches.push_back({launch, std::move(completion), false});
        return launches.back().helper;
    }

    void answer(Status status) {
        if (launches.empty() || launches.back().answered) throw std::logic_error("helper: nothing waits for an answer");
        launches.back().answered = true;
        launches.back().helper->ready = status.ok();
        mainLoop_->post([completion = launches.back().completion, status] { completion(status); });
    }

private:
    std::shared_ptr<MainLoop> mainLoop_;
};

}  // namespace tallowmere
