// The Japanese input method: off while the program runs, on only while the user types
// free text, and back in its own mode at the end.
#pragma once

namespace klc {

// Detects the input method, remembers its mode and switches it off (nothing happens
// when none is resident).
void fepInit();
void fepOn();
void fepOff();
// Puts back the mode that fepInit remembered.
void fepRestore();

} // namespace klc
