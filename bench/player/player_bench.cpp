// What the program pays for talking to the resident player: a bare round trip on the
// link's socket (the baseline), one request, and a walk over a buffer of 1023 songs.
// The walk reads the player's memory from one snapshot, so it must cost a handful of
// round trips, never one per entry or per byte: each benchmark reports its cost in
// baseline round trips, and the walk fails when it costs 64 or more.
#include "platform/service.h"
#include "src/player/player.h"
#include "tests/support/klang/klang_daemon.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>

namespace {

constexpr int WalkEntries = 1023;
constexpr double MaxWalkRoundTrips = 64;
// Messages the link really exchanged per walk (04h, 05h and one read of the memory):
// counted, not timed, so a walk that went back to the player per entry fails however
// fast the machine is.
constexpr double MaxWalkMessages = 8;

struct Setup {
    klc::testing::KlangDaemon daemon{{"--buffer-songs", std::to_string(WalkEntries)}};
    pc98::Machine machine;
    std::unique_ptr<pc98::ResidentLink> link;
    double roundTripNs = 0;

    Setup() {
        link = daemon.connect(machine);
        if (!link->connected()) {
            return;
        }
        pc98::ScopedService<pc98::Machine> current(machine);
        klc::Player player;
        for (int i = 0; i < WalkEntries; ++i) {
            char name[16];
            std::snprintf(name, sizeof(name), "S%04d.MDT", i);
            daemon.writeSong(name, "x");
            player.addSong(name);
        }
        // The baseline, measured here too so that every benchmark can be put in its terms.
        constexpr int rounds = 2000;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < rounds; ++i) {
            link->ping();
        }
        roundTripNs =
            std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
                .count() /
            rounds;
    }
};

Setup& setup() {
    static Setup instance;
    return instance;
}

double sinceNs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

void reportInRoundTrips(benchmark::State& state, double elapsedNs) {
    const double perIteration = elapsedNs / static_cast<double>(state.iterations());
    state.counters["round_trips"] = perIteration / setup().roundTripNs;
}

void BM_BareRoundTrip(benchmark::State& state) {
    Setup& s = setup();
    if (!s.link->connected()) {
        state.SkipWithError("no daemon");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.link->ping());
    }
    reportInRoundTrips(state, sinceNs(start));
}
BENCHMARK(BM_BareRoundTrip);

void BM_SingleRequest(benchmark::State& state) {
    Setup& s = setup();
    if (!s.link->connected()) {
        state.SkipWithError("no daemon");
        return;
    }
    pc98::ScopedService<pc98::Machine> current(s.machine);
    klc::Player player;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(player.getPlayerVersion());
    }
    reportInRoundTrips(state, sinceNs(start));
}
BENCHMARK(BM_SingleRequest);

void BM_BufferWalk1023(benchmark::State& state) {
    Setup& s = setup();
    if (!s.link->connected()) {
        state.SkipWithError("no daemon");
        return;
    }
    pc98::ScopedService<pc98::Machine> current(s.machine);
    klc::Player player;
    int entries = 0;
    const unsigned messagesBefore = s.link->roundTrips();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        char name[12];
        pc98::FarPtr position;
        entries = 0;
        for (int rc = player.firstBufferEntry(name, &position); rc == 0;
             rc = player.nextBufferEntry(name, &position)) {
            ++entries;
        }
        benchmark::DoNotOptimize(entries);
    }
    reportInRoundTrips(state, sinceNs(start));
    const double messages = static_cast<double>(s.link->roundTrips() - messagesBefore) /
                            static_cast<double>(state.iterations());
    state.counters["messages"] = messages;
    if (entries != WalkEntries) {
        state.SkipWithError("the walk did not find every entry");
    } else if (messages >= MaxWalkMessages) {
        state.SkipWithError("the walk goes back to the player per entry or per byte");
    } else if (state.counters["round_trips"] >= MaxWalkRoundTrips) {
        state.SkipWithError("the walk costs a round trip per entry or per byte");
    }
}
BENCHMARK(BM_BufferWalk1023);

} // namespace

BENCHMARK_MAIN();
