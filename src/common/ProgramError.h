#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace tallowmere {

// An error value as the program reports it: a domain, a code that is unique only within one
// operation, and a description a person can read. Errors that come from the system keep the
// system's domain and code.
struct ProgramError {
    std::string domain;
    long code = 0;
    std::string description;

    bool operator==(const ProgramError&) const = default;

    // The line the command modes print on standard error: "Tallowmere (3): Unknown service action".
    std::string line() const;
};

inline constexpr const char* kProgramErrorDomain = "Tallowmere";
// Errors from POSIX calls carry errno as their code in this domain.
inline constexpr const char* kPosixErrorDomain = "posix";

ProgramError programError(long code, std::string description);
ProgramError posixError(int errorNumber, const std::string& context = {});

// Either a value or the error that prevented it.
template <typename T>
class Result {
public:
    Result(T value) : state_(std::move(value)) {}  // NOLINT: implicit by design
    Result(ProgramError error) : state_(std::move(error)) {}  // NOLINT

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() { return value(); }
    const T& operator*() const { return value(); }
    const ProgramError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, ProgramError> state_;
};

struct Done {};
using Status = Result<Done>;
inline Status success() { return Done{}; }

}  // namespace tallowmere
