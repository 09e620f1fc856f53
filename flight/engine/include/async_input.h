// A one-place mailbox that carries a value from an application thread to the control thread
// without a lock: the reader sees only the newest value written since its last read.
#pragma once

#include <atomic>
#include <cstdint>

class IAsyncInput
{
  public:
    virtual ~IAsyncInput() = default;
    // True when a value arrived since the last read; it then becomes the current value.
    virtual bool read() = 0;
};

template <typename T> class AsyncInput : public IAsyncInput
{
  public:
    // Lock-free: the value goes into the slot after the counter seen, and the counter moves on
    // from that value only; a read that reset it meanwhile makes the write go again.
    void write(const T &v)
    {
        uint32_t seen = counter.load();
        do {
            slots[(seen + 1) % 2].store(v);
        } while (!counter.compare_exchange_weak(seen, seen + 1));
    }

    bool read() override
    {
        uint32_t seen = counter.load();
        if (seen == 0)
            return false;
        // The counter goes back to 0 only from the value taken here; a write completing
        // meanwhile moves it on, and the newer value is taken again.
        do {
            value = slots[seen % 2].load();
        } while (!counter.compare_exchange_strong(seen, 0));
        return true;
    }

    // The slots are written and read whole: a value is never seen half-written.
    std::atomic<T> slots[2]{T(), T()};
    std::atomic<uint32_t> counter{0};
    // The last value taken by read.
    T value{};
};
