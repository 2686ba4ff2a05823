#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/Port.h"

namespace tallowmere {

// The process's standard input, output and error, as the command modes use them.
class StandardStreams : public Port {
public:
    // One read of at most `limit` bytes, as a single read call would deliver it, except that a
    // short read is continued until `limit` bytes or end of input. An unreadable input reads
    // as empty.
    virtual std::string readInput(std::size_t limit) = 0;
    virtual void writeOutput(std::string_view bytes) = 0;
    virtual void writeError(std::string_view bytes) = 0;
};

}  // namespace tallowmere
