#pragma once
// The value of an event that carries nothing (a will-change announcement, a tick). Publishers are typed, so
// "no payload" is this empty value rather than void.

namespace platform {

struct Unit {
    bool operator==(const Unit&) const = default;
};

} // namespace platform
