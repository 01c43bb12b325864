// The keyboard of the host terminal: bytes read from the terminal's input (raw mode is
// the display's business) go through a KeyDecoder. It brings the display up to date
// before it waits.
//
// Waiting costs nothing: a sense with no key waiting blocks until something happens that
// may matter - terminal input, a wake() (a notification ran), the display's own event (a
// resize), or the decoder's deadline for an unfinished escape sequence - and then answers
// "no key" when that brought none, so the program's idle turn sees it. Right after a key
// was read (and at the start) one sense answers "no key" at once: the program's command
// may have left work for its idle turn.
//
// While the display shows a notice in place of the screen (the terminal is too small),
// what is typed is dropped: the user cannot see what a key would act on.
//
// Once the host asks the program to end (the display's stop request), every key sensed
// and read is ESC.
#pragma once

#include "platform/keyboard/key_decoder.h"
#include "platform/keyboard/keyboard.h"
#include "platform/unique_fd.h"

namespace pc98 {

class HostKeyboard : public Keyboard {
public:
    // Reads from `inputFd` (not owned; the terminal is standard input by default). The
    // current console's function-key line is set from the start-up definitions.
    explicit HostKeyboard(int inputFd = 0);
    HostKeyboard(const HostKeyboard&) = delete;
    HostKeyboard& operator=(const HostKeyboard&) = delete;

    void wake() override;

    bool inputEnded() const { return inputEnded_; }
    // Reads from `inputFd` from now on (not owned); what the old input had begun is
    // dropped.
    void setInput(int inputFd);

protected:
    bool senseBiosKey() override;
    BiosKey readBiosKey() override;
    // Brings the display up to date, then takes what input has come without waiting for
    // more - except for the short while a lone ESC needs to count as the ESC key.
    std::optional<BiosKey> peekBiosKey() override;

private:
    // Waits for input, a wake-up, the display's event or the decoder's deadline (not at
    // all with `block` false) and decodes what came. True when something happened.
    bool pump(bool block);

    int input_;
    UniqueFd wakeRead_; // the self-pipe that wake() writes to
    UniqueFd wakeWrite_;
    // Program thread only, as is decoder_.
    bool inputEnded_ = false;
    bool idleOwed_ = true;
    KeyDecoder decoder_;
};

// The host keyboard that keyboard() answers unless a test installs its own.
HostKeyboard& hostKeyboard();

} // namespace pc98
