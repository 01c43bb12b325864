// One process-wide current instance per platform service. Program code reaches a
// service through its accessor (dos(), console(), ...); a test puts its own double in
// place for a scope with ScopedService.
#pragma once

#include <atomic>
#include <utility>

namespace pc98 {

template <class Service> class ServiceSlot {
public:
    static Service* get() { return current().load(std::memory_order_acquire); }
    static Service* exchange(Service* next) {
        return current().exchange(next, std::memory_order_acq_rel);
    }

private:
    static std::atomic<Service*>& current() {
        static std::atomic<Service*> slot{nullptr};
        return slot;
    }
};

// Installs `service` as the current instance until the end of the scope, then puts the
// previous one back.
template <class Service> class ScopedService {
public:
    explicit ScopedService(Service& service)
        : previous_(ServiceSlot<Service>::exchange(&service)) {}
    ~ScopedService() { ServiceSlot<Service>::exchange(previous_); }
    ScopedService(const ScopedService&) = delete;
    ScopedService& operator=(const ScopedService&) = delete;

private:
    Service* previous_;
};

} // namespace pc98
