/*
 * Checks the far heap's injected failures, its size and capacity limits and its accounting of
 * bytes in use. The tests share one heap object, so they measure against the byte count found at
 * the start and release what they allocate.
 */
#include "platform/machine/far_heap.h"

#include <gtest/gtest.h>

namespace pc98 {
namespace {

// Clears injected failures after each test, even one that stopped early, so that they cannot reach
// the next user of the shared heap.
class FarHeapTest : public ::testing::Test {
protected:
    void TearDown() override { farHeap().clearFailures(); }
};

TEST_F(FarHeapTest, InjectedFailureHitsExactlyTheChosenRequest) {
    // Requests are counted from this call on, and the failure is used up once it has struck: the
    // fourth request succeeds.
    farHeap().failRequest(3);
    void* first = farHeap().allocate(10);
    void* second = farHeap().allocate(10);
    void* third = farHeap().allocate(10);
    void* fourth = farHeap().allocate(10);
    EXPECT_NE(first, nullptr);
    EXPECT_NE(second, nullptr);
    EXPECT_EQ(third, nullptr);
    EXPECT_NE(fourth, nullptr);
    for (void* block : {first, second, fourth}) {
        farHeap().release(block);
    }
}

TEST_F(FarHeapTest, RequestsAboveTheLimitFailAndSmallerOnesSucceed) {
    farHeap().failAbove(1024);
    void* small = farHeap().allocate(1024);
    EXPECT_NE(small, nullptr);
    // The limit is inclusive: 1024 bytes still pass and 1025 fail.
    EXPECT_EQ(farHeap().allocate(1025), nullptr);
    farHeap().release(small);
}

TEST_F(FarHeapTest, CapacityCountsBlocksStillInUse) {
    const std::size_t before = farHeap().bytesInUse();
    // The limit is relative to what is already in use. 60 of the 100 bytes fit, a further 60 would
    // make 120, and after the release 60 fit again.
    farHeap().setCapacity(before + 100);
    void* a = farHeap().allocate(60);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(farHeap().allocate(60), nullptr);
    farHeap().release(a);
    void* b = farHeap().allocate(60);
    EXPECT_NE(b, nullptr);
    farHeap().release(b);
}

TEST_F(FarHeapTest, ArraysAreZeroFilledAndAccounted) {
    // A small table, and one large enough for its pages to be made present up front.
    for (const std::size_t count : {std::size_t{256}, std::size_t{300'000}}) {
        const std::size_t before = farHeap().bytesInUse();
        auto* table = farNewArray<std::uint32_t>(count);
        ASSERT_NE(table, nullptr) << count;
        EXPECT_EQ(farHeap().bytesInUse(), before + count * sizeof(std::uint32_t));
        std::size_t nonZero = 0;
        for (std::size_t i = 0; i < count; ++i) {
            // Counting gives one failure message instead of up to 300,000.
            nonZero += table[i] != 0 ? 1 : 0;
            table[i] = static_cast<std::uint32_t>(i);
        }
        EXPECT_EQ(nonZero, 0u) << count;
        EXPECT_EQ(table[count - 1], count - 1);
        farDeleteArray(table);
        EXPECT_EQ(farHeap().bytesInUse(), before);
    }
}

} // namespace
} // namespace pc98
