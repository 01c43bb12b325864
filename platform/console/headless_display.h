// A display without a terminal: it keeps a copy of the VRAM as it stood at the last
// present(), so tests see what a user would have seen when the program waited.
#pragma once

#include "platform/console/console.h"

#include <cstddef>
#include <vector>

namespace pc98 {

class HeadlessDisplay : public Display {
public:
    explicit HeadlessDisplay(const Console& screen) : screen_(screen) {}

    void present() override;
    void suspend() override { ++suspends_; }
    void resume() override { ++resumes_; }

    std::size_t presents() const { return presents_; }
    std::size_t suspends() const { return suspends_; }
    std::size_t resumes() const { return resumes_; }
    // The cell shown at (column, row), absolute and 1-based, as of the last present().
    Cell shown(int column, int row) const;
    bool cursorShown() const { return cursorShown_; }

private:
    const Console& screen_;
    std::vector<Cell> shown_;
    bool cursorShown_ = false;
    std::size_t presents_ = 0, suspends_ = 0, resumes_ = 0;
};

} // namespace pc98
