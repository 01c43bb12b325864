// The keyboard of the host terminal: bytes read from the terminal's input (raw mode is
// the display's business) go through a KeyDecoder. Sensing waits a few milliseconds at
// most, on the input and on wake(), and brings the display up to date while it idles.
#pragma once

#include "platform/keyboard/key_decoder.h"
#include "platform/keyboard/keyboard.h"

#include <atomic>

namespace pc98 {

class HostKeyboard : public Keyboard {
public:
    static constexpr int SenseWaitMs = 4;
    // How long readKey sleeps between looks at the display while it waits.
    static constexpr int ReadWaitMs = 50;

    // Reads from `inputFd` (not owned; the terminal is standard input by default). The
    // current console's function-key line is set from the start-up definitions.
    explicit HostKeyboard(int inputFd = 0);
    ~HostKeyboard() override;
    HostKeyboard(const HostKeyboard&) = delete;
    HostKeyboard& operator=(const HostKeyboard&) = delete;

    bool senseKey() override;
    BiosKey readKey() override;
    void wake() override;

    bool inputEnded() const { return inputEnded_; }

private:
    // Waits up to timeoutMs for input or a wake-up and decodes what came.
    void pump(int timeoutMs);

    int input_;
    int wakeRead_ = -1; // the self-pipe that wake() writes to; both ends owned
    int wakeWrite_ = -1;
    bool inputEnded_ = false; // program thread only, as is decoder_
    KeyDecoder decoder_;
};

} // namespace pc98
