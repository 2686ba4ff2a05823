#include <nlohmann/json.hpp>

#include "common/Paths.h"
#include "common/PrivateFile.h"
#include "updates/NativeUpdates.h"

namespace tallowmere {

namespace {
constexpr std::uint64_t kRequestSizeLimit = 1024;
constexpr double kRequestLifetime = 30.0;
}  // namespace

// The dashboard asks for a check by leaving "native-update.request" in the data directory. A
// request is honoured at most once: the file goes before its content is judged. A file that is
// not a small private JSON object stays and is refused again at every tick.
void NativeUpdates::pollRequest() {
    if (installing_ || recovering_) return;
    const auto owner = owner_.lock();
    if (!owner) return;
    const std::string path = joinPath(owner->updateDataDirectory(), "native-update.request");

    const auto contents = readPrivateFile(*ports_.files, path, ports_.process->userId(), kRequestSizeLimit);
    if (!contents) return;
    const nlohmann::json request = nlohmann::json::parse(*contents, nullptr, false);
    if (request.is_discarded() || !request.is_object()) return;

    (void)ports_.files->remove(path);

    const auto action = request.find("action");
    if (action == request.end() || !action->is_string() || action->get<std::string>() != "check") return;
    const auto time = request.find("time");
    if (time == request.end() || !time->is_number()) return;
    const double written = time->get<double>();
    // A request from the future is a writer whose clock disagrees with ours.
    if (ports_.clock->now() - written < 0) return;
    if (ports_.clock->now() - written >= kRequestLifetime) return;

    ports_.windowSystem->activate();
    check();
}

}  // namespace tallowmere
