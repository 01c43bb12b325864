// The far heap: every table and window of the program comes from here. Failures can be
// injected (the Nth request from now, or every request above a size) so that each
// "no memory" path of the program runs for real in tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>

namespace pc98 {

class FarHeap {
public:
    FarHeap() = default;
    ~FarHeap();
    FarHeap(const FarHeap&) = delete;
    FarHeap& operator=(const FarHeap&) = delete;

    // nullptr when the request fails (injected failure, size above the limit, or the
    // host has no memory). A zero-byte request gets a unique valid block.
    [[nodiscard]] void* allocate(std::size_t bytes);
    void release(void* block); // nullptr is ignored

    // The nth request from now fails (1 = the next one); 0 turns it off.
    void failRequest(unsigned nth);
    // Every request of more than `bytes` fails; SIZE_MAX turns it off.
    void failAbove(std::size_t bytes);
    // Total bytes the heap may hand out at once (a DOS machine has well under 640 KB).
    void setCapacity(std::size_t bytes);
    void clearFailures();

    std::size_t requestCount() const; // requests made so far, failed ones included
    std::size_t bytesInUse() const;
    std::size_t blocksInUse() const;

private:
    mutable std::mutex lock_;
    unsigned failCountdown_ = 0;
    std::size_t failAbove_ = SIZE_MAX;
    std::size_t capacity_ = SIZE_MAX;
    std::size_t requests_ = 0;
    std::size_t bytesInUse_ = 0;
    std::size_t blocksInUse_ = 0;
};

FarHeap& farHeap();

// Typed helpers. Arrays must hold trivially destructible elements: the far heap keeps no
// element count, as the C run-time's farmalloc does not.
template <class T, class... Args> T* farNew(Args&&... args) {
    void* block = farHeap().allocate(sizeof(T));
    if (block == nullptr) {
        return nullptr;
    }
    return ::new (block) T(std::forward<Args>(args)...);
}

template <class T> void farDelete(T* object) {
    if (object != nullptr) {
        object->~T();
        farHeap().release(object);
    }
}

// n value-initialised (zero-filled) elements.
template <class T> T* farNewArray(std::size_t n) {
    static_assert(std::is_trivially_destructible_v<T>);
    if (n != 0 && n > SIZE_MAX / sizeof(T)) {
        return nullptr;
    }
    void* block = farHeap().allocate(n * sizeof(T));
    if (block == nullptr) {
        return nullptr;
    }
    return ::new (block) T[n]();
}

template <class T> void farDeleteArray(T* array) {
    static_assert(std::is_trivially_destructible_v<T>);
    farHeap().release(array);
}

} // namespace pc98
