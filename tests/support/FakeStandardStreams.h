#pragma once

#include <algorithm>

#include "platform/StandardStreams.h"

namespace tallowmere {

class FakeStandardStreams final : public StandardStreams {
public:
    std::string input;
    std::string output;
    std::string error;
    std::size_t lastReadLimit = 0;

    std::string readInput(std::size_t limit) override {
        lastReadLimit = limit;
        return input.substr(0, std::min(limit, input.size()));
    }
    void writeOutput(std::string_view bytes) override { output.append(bytes); }
    void writeError(std::string_view bytes) override { error.append(bytes); }
};

}  // namespace tallowmere
