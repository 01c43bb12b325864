// The emulated machine: the interrupt vector table, far procedures and the memory that
// the program can reach at far addresses.
//
// - Memory: regions of the 20-bit address space are mapped to owners (the resident
//   player's memory, buffers of the program handed to a resident program). peek and poke
//   read and write through them; an address that no region covers fails.
// - Far procedures: a host callback that has a far address. callFar runs the callback
//   registered at an address; raise(n) is a far call to the address in vector n. An
//   address without a procedure behaves like an IRET stub: nothing happens.
//
// All members are safe to call from any thread: the resident link runs far calls (the
// player's notifications) on its listener thread.
#pragma once

#include "platform/machine/far_ptr.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>

namespace pc98 {

class MemoryRegion {
public:
    virtual ~MemoryRegion() = default;
    // `offset` is counted from the region's base; the range lies inside the region.
    virtual bool read(std::uint32_t offset, std::span<std::uint8_t> out) = 0;
    virtual bool write(std::uint32_t offset, std::span<const std::uint8_t> in) = 0;
};

// A region over a host buffer: the program's own buffers handed to a resident program,
// and test doubles of a resident program's memory.
class SpanRegion : public MemoryRegion {
public:
    explicit SpanRegion(std::span<std::uint8_t> bytes) : bytes_(bytes) {}
    bool read(std::uint32_t offset, std::span<std::uint8_t> out) override;
    bool write(std::uint32_t offset, std::span<const std::uint8_t> in) override;
    std::span<std::uint8_t> bytes() const { return bytes_; }

private:
    std::span<std::uint8_t> bytes_;
};

using FarProcedure = std::function<void(Registers&)>;

// Address plan of the emulated machine:
//   0000:0000-0000:03FF  interrupt vector table (kept in vectors_, not in memory)
//   0800:xxxx            default code segment of the program's far procedures
//   1000:0000-2FFF:FFFF  resident programs (the resident link maps the player here)
//   3000:0000-9FFF:FFFF  host buffers mapped with mapHost

class Machine {
public:
    Machine();
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // Interrupt vector table.
    FarPtr getVector(std::uint8_t n) const;
    void setVector(std::uint8_t n, FarPtr address);

    // Software interrupt: a far call to the address in vector n.
    void raise(std::uint8_t n, Registers& regs);
    // Runs the procedure at `address`; false when none is registered there.
    bool callFar(FarPtr address, Registers& regs);

    // Registers `procedure` at a fixed address (owned by a platform service, such as a
    // resident program's entry point).
    void registerFarProcedure(FarPtr address, FarProcedure procedure);
    // Registers `procedure` at a fresh address in the program's code segment.
    FarPtr addFarProcedure(FarProcedure procedure);
    void removeFarProcedure(FarPtr address);
    // The segment in which addFarProcedure places the program's procedures. The resident
    // link sets it to the segment that the player knows this program by.
    void setCodeSegment(std::uint16_t segment);
    std::uint16_t codeSegment() const;

    // Memory map. A region covers [base, base + size) of the linear address space.
    bool mapRegion(std::uint32_t base, std::uint32_t size, MemoryRegion& region);
    void unmapRegion(MemoryRegion& region);
    bool peek(FarPtr address, std::span<std::uint8_t> out);
    bool poke(FarPtr address, std::span<const std::uint8_t> in);

    // Maps a host buffer at a fresh far address for as long as the returned mapping
    // lives (a buffer in the caller's "stack frame" handed to a resident program).
    // An empty mapping (invalid) when the buffer exceeds 64 KB or the area is full.
    class HostMapping;
    HostMapping mapHost(std::span<std::uint8_t> buffer);

private:
    struct Mapping {
        std::uint32_t size;
        MemoryRegion* region;
    };
    // Finds the region covering [linear, linear + length); nullptr when none does.
    MemoryRegion* findRegion(std::uint32_t linear, std::size_t length, std::uint32_t& base);

    mutable std::recursive_mutex lock_;
    std::array<FarPtr, 256> vectors_{};
    std::map<std::uint32_t, FarProcedure> procedures_; // by packed far address
    std::uint16_t codeSegment_;
    std::uint16_t nextProcedureOffset_ = 0x0100;
    std::map<std::uint32_t, Mapping> regions_; // by linear base
};

class Machine::HostMapping {
public:
    HostMapping() = default;
    HostMapping(HostMapping&& other) noexcept;
    HostMapping& operator=(HostMapping&& other) noexcept;
    ~HostMapping();

    FarPtr address() const { return address_; }
    bool valid() const { return machine_ != nullptr; }

private:
    friend class Machine;
    void reset();
    Machine* machine_ = nullptr;
    FarPtr address_{};
    std::unique_ptr<SpanRegion> region_;
};

// The current machine (a process-wide instance unless a test installs its own).
Machine& machine();

} // namespace pc98
