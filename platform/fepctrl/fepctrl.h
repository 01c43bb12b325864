// The input-method kit: detects the resident Japanese input method and switches it.
#pragma once

namespace pc98 {

enum class FepKind { None = 0 };

class Fep {
public:
    virtual ~Fep() = default;
    // Detects the input method, remembers its mode and switches it off.
    virtual FepKind init() = 0;
    virtual void on() = 0;
    virtual void off() = 0;
    // Puts back the mode that init() remembered and releases what init() prepared.
    virtual void restore() = 0;
};

Fep& fep();

} // namespace pc98
