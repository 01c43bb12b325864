/*
 * Splits in place: each space in the private copy becomes a zero and the table points at the word
 * starts, so the words stay valid only until the next split or destruction.
 */
#include "src/frame/option_words.h"

#include "platform/machine/far_heap.h"

#include <cstring>

namespace klc {

OptionWords::~OptionWords() {
    release();
}

void OptionWords::release() {
    pc98::farDeleteArray(copy_);
    copy_ = nullptr;
    count_ = 0;
    for (char*& word : table_) {
        word = nullptr;
    }
}

ErrorCode OptionWords::split(const char* text) {
    release();
    const std::size_t length = std::strlen(text);
    copy_ = pc98::farNewArray<char>(length + 1);
    if (copy_ == nullptr) {
        return ErrNoMemory;
    }
    std::memcpy(copy_, text, length + 1);

    bool atWordStart = true;
    for (char* p = copy_; *p != '\0'; ++p) {
        if (*p == ' ') {
            *p = '\0';
            atWordStart = true;
            continue;
        }
        if (!atWordStart) {
            continue;
        }
        atWordStart = false;
        // Checked before storing, so a 128th word fails and slot 127 stays free for the ending
        // null.
        if (count_ == OptionWordLimit) {
            release();
            return ErrBadEnvironment;
        }
        table_[count_++] = p;
    }
    table_[count_] = nullptr;
    return ErrNone;
}

} // namespace klc
