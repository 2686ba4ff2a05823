#pragma once

namespace tallowmere {

// Ports are interfaces over one platform service each. They are held by reference or
// shared_ptr and never copied or moved.
class Port {
public:
    Port() = default;
    virtual ~Port() = default;
    Port(const Port&) = delete;
    Port& operator=(const Port&) = delete;
    Port(Port&&) = delete;
    Port& operator=(Port&&) = delete;
};

}  // namespace tallowmere
