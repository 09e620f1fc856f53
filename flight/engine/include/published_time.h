// A 64-bit time stamp that the control thread publishes and other threads read whole: a
// sequence counter around two 32-bit halves, since the board has no 64-bit atomic store.
#pragma once

#include <atomic>
#include <cstdint>

class PublishedTime
{
  public:
    // One writer only. The counter is odd while the halves change.
    void publish(int64_t microseconds)
    {
        uint32_t sequence = counter.load(std::memory_order_relaxed);
        counter.store(sequence + 1, std::memory_order_relaxed);
        // Release stores keep the odd counter ahead of the halves without a fence, which the
        // thread sanitizer cannot follow.
        const auto bits = static_cast<uint64_t>(microseconds);
        low.store(static_cast<uint32_t>(bits), std::memory_order_release);
        high.store(static_cast<uint32_t>(bits >> 32), std::memory_order_release);
        counter.store(sequence + 2, std::memory_order_release);
    }

    // Any thread: both halves come from the same publication.
    int64_t read() const
    {
        for (;;) {
            uint32_t before = counter.load(std::memory_order_acquire);
            // Acquire loads keep the second counter read behind the halves.
            uint64_t bits = low.load(std::memory_order_acquire) |
                            static_cast<uint64_t>(high.load(std::memory_order_acquire)) << 32;
            if ((before & 1u) == 0 && counter.load(std::memory_order_relaxed) == before)
                return static_cast<int64_t>(bits);
        }
    }

  private:
    std::atomic<uint32_t> counter{0};
    std::atomic<uint32_t> low{0};
    std::atomic<uint32_t> high{0};
};
