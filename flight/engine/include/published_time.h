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
        std::atomic_thread_fence(std::memory_order_release);
        const auto bits = static_cast<uint64_t>(microseconds);
        low.store(static_cast<uint32_t>(bits), std::memory_order_relaxed);
        high.store(static_cast<uint32_t>(bits >> 32), std::memory_order_relaxed);
        counter.store(sequence + 2, std::memory_order_release);
    }

    // Any thread: both halves come from the same publication.
    int64_t read() const
    {
        for (;;) {
            uint32_t before = counter.load(std::memory_order_acquire);
            uint64_t bits = low.load(std::memory_order_relaxed) |
                            static_cast<uint64_t>(high.load(std::memory_order_relaxed)) << 32;
            std::atomic_thread_fence(std::memory_order_acquire);
            if ((before & 1u) == 0 && counter.load(std::memory_order_relaxed) == before)
                return static_cast<int64_t>(bits);
        }
    }

  private:
    std::atomic<uint32_t> counter{0};
    std::atomic<uint32_t> low{0};
    std::atomic<uint32_t> high{0};
};
