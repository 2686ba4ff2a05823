#pragma once

#include "platform/Port.h"

namespace tallowmere {

// Pauses the calling thread. For work that polls off the main thread; never called on it.
class Sleeper : public Port {
public:
    virtual void sleep(double seconds) = 0;
};

}  // namespace tallowmere
