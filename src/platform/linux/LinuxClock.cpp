#include <chrono>

#include "platform/linux/LinuxPorts.h"

namespace tallowmere {

namespace {

class LinuxClock final : public Clock {
public:
    double now() const override {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    }
};

}  // namespace

std::shared_ptr<Clock> makeLinuxClock() { return std::make_shared<LinuxClock>(); }

}  // namespace tallowmere
