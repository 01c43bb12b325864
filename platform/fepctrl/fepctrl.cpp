#include "platform/fepctrl/fepctrl.h"

#include "platform/service.h"

namespace pc98 {

// The host has no resident input method to drive: the terminal's own input method
// already turns keys into Japanese text, so every operation leaves things as they are.
FepKind NoFep::init() {
    ++calls_.init;
    return FepKind::None;
}

void NoFep::on() {
    ++calls_.on;
}

void NoFep::off() {
    ++calls_.off;
}

void NoFep::restore() {
    ++calls_.restore;
}

Fep& fep() {
    if (Fep* current = ServiceSlot<Fep>::get()) {
        return *current;
    }
    static NoFep standard;
    return standard;
}

} // namespace pc98
