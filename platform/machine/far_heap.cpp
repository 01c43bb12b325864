#include "platform/machine/far_heap.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace pc98 {

namespace {

// A block this large is a table the program fills at once (the catalogue's at raised
// limits): its pages are made present in one request to the host rather than one fault
// a page as the table is first written.
constexpr std::size_t PopulatedBlockBytes = 256 * 1024;

void populate(void* block, std::size_t bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = (reinterpret_cast<std::uintptr_t>(block) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(block) + bytes) / page * page;
    if (end > begin) {
        // Where the host cannot, the pages come one fault at a time as before.
        static_cast<void>(
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE));
    }
}

// Each block carries its size in front so that the heap can account for it.
struct alignas(std::max_align_t) BlockHeader {
    // The size asked for, without the header. The struct's alignment keeps the memory after it fit
    // for any ordinary type.
    std::size_t bytes;
};

} // namespace

FarHeap::~FarHeap() = default;

void* FarHeap::allocate(std::size_t bytes) {
    std::lock_guard guard(lock_);
    ++requests_;
    if (failCountdown_ != 0 && --failCountdown_ == 0) {
        return nullptr;
    }
    if (bytes > failAbove_ || bytes > capacity_ || bytesInUse_ > capacity_ - bytes) {
        return nullptr;
    }
    if (bytes > SIZE_MAX - sizeof(BlockHeader)) {
        return nullptr;
    }
    auto* header = static_cast<BlockHeader*>(std::malloc(sizeof(BlockHeader) + bytes));
    if (header == nullptr) {
        return nullptr;
    }
    if (bytes >= PopulatedBlockBytes) {
        populate(header, sizeof(BlockHeader) + bytes);
    }
    header->bytes = bytes;
    bytesInUse_ += bytes;
    ++blocksInUse_;
    return header + 1;
}

void FarHeap::release(void* block) {
    if (block == nullptr) {
        return;
    }
    auto* header = static_cast<BlockHeader*>(block) - 1;
    {
        std::lock_guard guard(lock_);
        bytesInUse_ -= header->bytes;
        --blocksInUse_;
    }
    std::free(header);
}

void FarHeap::failRequest(unsigned nth) {
    std::lock_guard guard(lock_);
    failCountdown_ = nth;
}

void FarHeap::failAbove(std::size_t bytes) {
    std::lock_guard guard(lock_);
    failAbove_ = bytes;
}

void FarHeap::setCapacity(std::size_t bytes) {
    std::lock_guard guard(lock_);
    capacity_ = bytes;
}

void FarHeap::clearFailures() {
    std::lock_guard guard(lock_);
    failCountdown_ = 0;
    failAbove_ = SIZE_MAX;
    capacity_ = SIZE_MAX;
}

std::size_t FarHeap::requestCount() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::size_t FarHeap::bytesInUse() const {
    std::lock_guard guard(lock_);
    return bytesInUse_;
}

std::size_t FarHeap::blocksInUse() const {
    std::lock_guard guard(lock_);
    return blocksInUse_;
}

FarHeap& farHeap() {
    static FarHeap heap;
    return heap;
}

} // namespace pc98
