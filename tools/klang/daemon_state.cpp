// The state file as the daemon keeps it: read back at start, written after changes.
#include "tools/klang/daemon.h"
#include "tools/klang/daemon_connection.h"
#include "tools/klang/state_file.h"

#include <string>

namespace klang {

namespace {

// The state file is written this long after the first of a burst of changes (and at stop).
constexpr std::uint64_t StateDelayMs = 200;

} // namespace

void Daemon::restoreState() {
    if (statePath_.empty()) {
        return;
    }
    std::vector<std::uint8_t> bytes;
    std::string why;
    switch (readStateFile(statePath_, bytes, why)) {
    case StateRead::Missing:
        break;
    case StateRead::Failed:
        journal("STATE ignored: " + why);
        break;
    case StateRead::Read:
        if (auto saved = decodeState(bytes, why)) {
            std::size_t songs = 0;
            for (const auto& buffer : saved->buffers) {
                songs += buffer.songs.size();
            }
            const std::size_t leftOut = core_.restore(std::move(saved->buffers),
                                                      saved->currentBuffer, saved->state, nowMs());
            journal("STATE restored " + std::to_string(songs - leftOut) + " songs from " +
                    statePath_ +
                    (leftOut == 0 ? ""
                                  : ", " + std::to_string(leftOut) +
                                        " left out that these buffers do not hold"));
        } else {
            journal("STATE ignored " + statePath_ + ": " + why);
        }
        break;
    }
    // Written again only once something changes: a file that was ignored stays as it is
    // until then.
    savedFingerprint_ = stateFingerprint();
}

std::vector<std::uint64_t> Daemon::stateFingerprint() const {
    std::vector<std::uint64_t> out{core_.bufferNumber(), static_cast<std::uint64_t>(core_.state())};
    for (const ExternalBuffer& buffer : core_.buffers()) {
        out.push_back(static_cast<std::uint64_t>(buffer.current + 1));
        out.push_back(buffer.songs.size());
        for (const Song& song : buffer.songs) {
            out.push_back(song.id);
        }
    }
    return out;
}

void Daemon::saveStateIfChanged(std::uint64_t nowMs, bool now) {
    if (statePath_.empty()) {
        return;
    }
    auto fingerprint = stateFingerprint();
    if (fingerprint == savedFingerprint_) {
        stateDueMs_.reset();
        return;
    }
    // A burst of changes (a program loading many songs) is one write.
    if (!stateDueMs_) {
        stateDueMs_ = nowMs + StateDelayMs;
    }
    if (!now && nowMs < *stateDueMs_) {
        return;
    }
    stateDueMs_.reset();
    std::string why;
    if (!writeStateFile(statePath_, encodeState(core_), why)) {
        // Tried again at the next change; said once.
        if (why != stateError_) {
            journal("STATE cannot write " + why);
            stateError_ = why;
        }
        return;
    }
    stateError_.clear();
    savedFingerprint_ = std::move(fingerprint);
}

} // namespace klang
