#pragma once

#include <string>

#include "common/ProgramError.h"
#include "platform/Port.h"

namespace tallowmere {

// The user's Trash, from which everything moved there can be put back where it was.
class Trash : public Port {
public:
    // Moves the item at the absolute path (a final symbolic link itself, not its target) to the
    // Trash. Fails, moving nothing, when the item does not exist or cannot be moved; the error's
    // description says why in words a person can read.
    virtual Status moveToTrash(const std::string& path) = 0;
};

}  // namespace tallowmere
