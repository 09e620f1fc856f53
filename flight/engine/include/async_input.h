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
    // Retried while a reader moved the counter during the write.
    void write(const T &v)
    {
        uint32_t first;
        uint32_t previous;
        do {
            first = counter.load();
            slots[(counter.load() + 1) % 2].store(v);
            previous = counter.fetch_add(1);
        } while (first != previous);
    }

    bool read() override
    {
        if (counter.load() == 0)
            return false;
        uint32_t first;
        uint32_t last;
        do {
            first = counter.load();
            value = slots[counter.load() % 2].load();
            last = counter.load();
        } while (first != last);
        counter.store(0);
        return true;
    }

    // The slots are written and read whole: a value is never seen half-written.
    std::atomic<T> slots[2]{T(), T()};
    std::atomic<uint32_t> counter{0};
    // The last value taken by read.
    T value{};
};
