/*
 * Keeps three tables behind one lock: vectors, far procedures by packed address, and memory
 * regions by linear base. An interrupt goes from its vector to callFar, which looks up the
 * procedure and runs it. peek and poke turn a far address into a linear one, find the single
 * region that holds the whole range and pass it an offset from its base. mapHost places a host
 * buffer in a free gap and returns a handle whose end removes the region again.
 */
#include "platform/machine/machine.h"

#include "platform/service.h"

#include <algorithm>
#include <cstring>

namespace pc98 {

namespace {

constexpr std::uint16_t DefaultCodeSegment = 0x0800;
constexpr std::uint32_t HostAreaBegin = 0x30000;
constexpr std::uint32_t HostAreaEnd = 0xA0000;
// 64 KB is the reach of a 16-bit offset, so one segment value can address the whole buffer.
constexpr std::uint32_t MaxHostMapping = 0x10000;

std::uint32_t paragraphsUp(std::uint32_t bytes) {
    // Rounds up to a multiple of 16: 20 becomes 32, and 32 stays 32.
    return (bytes + 15) & ~std::uint32_t{15};
}

} // namespace

bool SpanRegion::read(std::uint32_t offset, std::span<std::uint8_t> out) {
    // The offset is checked first so that the subtraction cannot wrap.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset) {
        return false;
    }
    std::copy_n(bytes_.begin() + offset, out.size(), out.begin());
    return true;
}

bool SpanRegion::write(std::uint32_t offset, std::span<const std::uint8_t> in) {
    if (offset > bytes_.size() || in.size() > bytes_.size() - offset) {
        return false;
    }
    std::copy(in.begin(), in.end(), bytes_.begin() + offset);
    return true;
}

Machine::Machine() : codeSegment_(DefaultCodeSegment) {}

FarPtr Machine::getVector(std::uint8_t n) const {
    std::lock_guard guard(lock_);
    return vectors_[n];
}

void Machine::setVector(std::uint8_t n, FarPtr address) {
    std::lock_guard guard(lock_);
    vectors_[n] = address;
}

void Machine::raise(std::uint8_t n, Registers& regs) {
    // The result is dropped: a vector that leads to no procedure leaves regs unchanged.
    callFar(getVector(n), regs);
}

bool Machine::callFar(FarPtr address, Registers& regs) {
    FarProcedure procedure;
    {
        std::lock_guard guard(lock_);
        auto found = procedures_.find(address.packed());
        if (found == procedures_.end()) {
            return false;
        }
        // Runs from a copy, so the procedure may remove or replace its own registration while it
        // is running.
        procedure = found->second;
    }
    // Called without the lock: a procedure may itself call into the machine.
    procedure(regs);
    return true;
}

void Machine::registerFarProcedure(FarPtr address, FarProcedure procedure) {
    std::lock_guard guard(lock_);
    // A procedure already registered at this address is replaced.
    procedures_[address.packed()] = std::move(procedure);
}

FarPtr Machine::addFarProcedure(FarProcedure procedure) {
    std::lock_guard guard(lock_);
    FarPtr address(codeSegment_, nextProcedureOffset_);
    // Skips addresses already taken, in steps of 16 bytes. The first procedure normally lands at
    // offset 0x0100 and the next at 0x0110.
    while (procedures_.count(address.packed()) != 0) {
        address = address + 0x10;
    }
    nextProcedureOffset_ = static_cast<std::uint16_t>(address.offset + 0x10);
    procedures_[address.packed()] = std::move(procedure);
    return address;
}

void Machine::removeFarProcedure(FarPtr address) {
    std::lock_guard guard(lock_);
    procedures_.erase(address.packed());
}

void Machine::setCodeSegment(std::uint16_t segment) {
    std::lock_guard guard(lock_);
    // Affects later addFarProcedure calls only; procedures already registered keep their
    // addresses.
    codeSegment_ = segment;
}

std::uint16_t Machine::codeSegment() const {
    std::lock_guard guard(lock_);
    return codeSegment_;
}

bool Machine::mapRegion(std::uint32_t base, std::uint32_t size, MemoryRegion& region) {
    std::lock_guard guard(lock_);
    if (size == 0) {
        return false;
    }
    for (const auto& [otherBase, mapping] : regions_) {
        // Both ranges exclude their end, so regions may touch: one at 0x10000 of size 0x100 leaves
        // 0x10100 free for the next.
        if (base < otherBase + mapping.size && otherBase < base + size) {
            return false;
        }
    }
    // Only a pointer is kept; the caller owns the region and must unmap it before destroying it.
    regions_[base] = Mapping{size, &region};
    return true;
}

void Machine::unmapRegion(MemoryRegion& region) {
    std::lock_guard guard(lock_);
    std::erase_if(regions_, [&](const auto& entry) { return entry.second.region == &region; });
}

MemoryRegion* Machine::findRegion(std::uint32_t linear, std::size_t length, std::uint32_t& base) {
    // Regions do not overlap, so only the last one starting at or below linear can hold it. The
    // caller must hold the lock.
    auto after = regions_.upper_bound(linear);
    if (after == regions_.begin()) {
        return nullptr;
    }
    auto at = std::prev(after);
    const std::uint32_t offset = linear - at->first;
    // A range that runs past the region's end fails as a whole. In a region of 0x20 bytes, offset
    // 0x18 allows a length of 8 but not 9.
    if (offset >= at->second.size || length > at->second.size - offset) {
        return nullptr;
    }
    base = at->first;
    return at->second.region;
}

bool Machine::peek(FarPtr address, std::span<std::uint8_t> out) {
    // Held during the region's own read too, so another thread cannot unmap the region halfway
    // through.
    std::lock_guard guard(lock_);
    std::uint32_t base = 0;
    MemoryRegion* region = findRegion(address.linear(), out.size(), base);
    return region != nullptr && region->read(address.linear() - base, out);
}

bool Machine::poke(FarPtr address, std::span<const std::uint8_t> in) {
    std::lock_guard guard(lock_);
    std::uint32_t base = 0;
    MemoryRegion* region = findRegion(address.linear(), in.size(), base);
    return region != nullptr && region->write(address.linear() - base, in);
}

Machine::HostMapping Machine::mapHost(std::span<std::uint8_t> buffer) {
    HostMapping mapping;
    if (buffer.size() > MaxHostMapping) {
        return mapping;
    }
    const std::uint32_t size =
        std::max<std::uint32_t>(16, paragraphsUp(static_cast<std::uint32_t>(buffer.size())));
    std::lock_guard guard(lock_);
    // First fit in the host area, between the regions already mapped there.
    std::uint32_t candidate = HostAreaBegin;
    // The map is sorted by base, so the first gap of at least size bytes ends the search. If 20
    // bytes are mapped at 0x30000, the candidate moves from there to 0x30020, which is address
    // 3002:0000.
    for (const auto& [base, existing] : regions_) {
        if (base + existing.size <= candidate) {
            continue;
        }
        if (base >= candidate + size) {
            break;
        }
        candidate = paragraphsUp(base + existing.size);
    }
    if (candidate + size > HostAreaEnd) {
        return mapping;
    }
    mapping.region_ = std::make_unique<SpanRegion>(buffer);
    // Records the exact buffer size, not the rounded one, so access to the padding after the
    // buffer fails.
    regions_[candidate] = Mapping{static_cast<std::uint32_t>(buffer.size()), mapping.region_.get()};
    mapping.machine_ = this;
    mapping.address_ = FarPtr(static_cast<std::uint16_t>(candidate >> 4), 0);
    return mapping;
}

// Taking machine_ from the source leaves it invalid, so its destructor unmaps nothing. The
// SpanRegion stays where it is on the heap, which keeps the pointer in regions_ good.
Machine::HostMapping::HostMapping(HostMapping&& other) noexcept
    : machine_(std::exchange(other.machine_, nullptr)), address_(other.address_),
      region_(std::move(other.region_)) {}

Machine::HostMapping& Machine::HostMapping::operator=(HostMapping&& other) noexcept {
    if (this != &other) {
        // Gives up the mapping held so far before taking over the other one.
        reset();
        machine_ = std::exchange(other.machine_, nullptr);
        address_ = other.address_;
        region_ = std::move(other.region_);
    }
    return *this;
}

Machine::HostMapping::~HostMapping() {
    reset();
}

void Machine::HostMapping::reset() {
    if (machine_ != nullptr && region_ != nullptr) {
        // Must come before region_ is destroyed, as regions_ still points to it.
        machine_->unmapRegion(*region_);
    }
    machine_ = nullptr;
    region_.reset();
}

Machine& machine() {
    if (Machine* current = ServiceSlot<Machine>::get()) {
        return *current;
    }
    static Machine standard;
    return standard;
}

} // namespace pc98
