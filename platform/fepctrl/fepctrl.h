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

// No input method resident (always so on the host): every operation does nothing. It
// counts the calls, so tests can see that the program made them in order.
class NoFep : public Fep {
public:
    struct Calls {
        int init = 0, on = 0, off = 0, restore = 0;
    };
    FepKind init() override;
    void on() override;
    void off() override;
    void restore() override;
    const Calls& calls() const { return calls_; }

private:
    Calls calls_;
};

Fep& fep();

} // namespace pc98
