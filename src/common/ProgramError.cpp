#include "common/ProgramError.h"

#include <cstring>

namespace tallowmere {

std::string ProgramError::line() const {
    return domain + " (" + std::to_string(code) + "): " + description;
}

ProgramError programError(long code, std::string description) {
    return ProgramError{kProgramErrorDomain, code, std::move(description)};
}

ProgramError posixError(int errorNumber, const std::string& context) {
    std::string text = std::strerror(errorNumber);
    if (!context.empty()) text = context + ": " + text;
    return ProgramError{kPosixErrorDomain, errorNumber, std::move(text)};
}

}  // namespace tallowmere
