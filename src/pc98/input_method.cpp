#include "src/pc98/input_method.h"

#include "platform/fepctrl/fepctrl.h"

namespace klc {

// The kind found is kept by the kit itself; the program has no use for it.
void fepInit() {
    static_cast<void>(pc98::fep().init());
}
void fepOn() {
    pc98::fep().on();
}
void fepOff() {
    pc98::fep().off();
}
void fepRestore() {
    pc98::fep().restore();
}

} // namespace klc
