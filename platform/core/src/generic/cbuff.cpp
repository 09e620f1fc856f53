/*
 * Passes variable-length messages through a power-of-two byte ring to a callback that the reading
 * thread runs. A writer claims a slot by moving write_index with a compare-and-exchange, copies
 * its bytes in and stores the length word last. Readers take turns under read_lock, zero what they
 * consumed and only then move read_index, so free space holds zeros. A push that finds too little
 * room sets a flag, which the next read reports to the callback.
 */
#include "ozl/sup_cbuff.h"

#include "ozl/sup_system.h"
#include "ozl/sup_time.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t length_word = 4;
// Bytes claimed for a message cut to SUP_CBUFF_MSG_MAX, its length word included.
constexpr uint32_t cut_slot = 260;
constexpr uint64_t reader_wait_ms = 500;

uint32_t ring_size(const sup_cbuff *b)
{
    return 1u << b->order;
}

// Acquire order: whoever sees a length word stored by a writer also sees the payload copied before
// it.
uint32_t load(const uint32_t *p)
{
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

uint32_t *word_at(sup_cbuff *b, uint32_t offset)
{
    return reinterpret_cast<uint32_t *>(b->ring + offset);
}

// Limits the broadcast failure to one line of output per process, across all buffers.
std::atomic<bool> signal_failure_printed{false};

void wake_readers(sup_cbuff *b)
{
    if (sup_cond_broadcast(&b->wake) != 0 && !signal_failure_printed.exchange(true))
        sup_system_diag("sup_cond_signal failed\n");
}

// Reads the message at the read index, if one is published there; whether one was.
bool read_one(sup_cbuff *b, void *reader_arg)
{
    // The exchange clears the flag as it reads it, so several failed pushes may give one report.
    // It comes ahead of the messages still in the ring, and before read_lock is taken.
    if (__atomic_exchange_n(&b->overflow, 0u, __ATOMIC_SEQ_CST) != 0)
        b->callback(reader_arg, nullptr, SUP_CBUFF_OVERFLOW);

    sup_mutex_lock(&b->read_lock);
    const uint32_t size = ring_size(b);
    const uint32_t r = load(&b->read_index);
    uint32_t *word = word_at(b, r);
    const uint32_t length = load(word);
    // A length of 0 means the ring is empty or a writer has claimed this slot but not yet
    // published it. Reading stops here even if later slots are complete, which keeps messages in
    // claim order.
    if (length == 0 || length > SUP_CBUFF_MSG_MAX) {
        if (length != 0)
            sup_system_diag("cbuf : corrupted read buffer w=%d r=%d val=%d\n",
                            static_cast<int>(load(&b->write_index)), static_cast<int>(r),
                            static_cast<int>(length));
        sup_mutex_unlock(&b->read_lock);
        return false;
    }
    __atomic_store_n(word, 0u, __ATOMIC_SEQ_CST);

    const uint32_t data = (r + length_word) & (size - 1);
    // The callback runs under read_lock and gets a pointer into the ring, valid only until it
    // returns, since the bytes are zeroed next.
    if (data + length <= size) {
        b->callback(reader_arg, b->ring + data, static_cast<int32_t>(length));
        std::memset(b->ring + data, 0, length);
    } else {
        // The payload wraps, so it is joined in scratch. With size 16, data 12 and length 6, 4
        // bytes come from the end and 2 from the start.
        const uint32_t first = size - data;
        std::memcpy(b->scratch, b->ring + data, first);
        std::memcpy(b->scratch + first, b->ring, length - first);
        std::memset(b->ring + data, 0, first);
        std::memset(b->ring, 0, length - first);
        b->callback(reader_arg, b->scratch, static_cast<int32_t>(length));
    }

    // Steps over the padding too: a length of 5 moves the index by 8 past the data offset,
    // matching the 12-byte slot the writer claimed.
    const uint32_t next = (data + ((length + 3) & ~3u)) & (size - 1);
    uint32_t expected = r;
    if (!__atomic_compare_exchange_n(&b->read_index, &expected, next, false, __ATOMIC_SEQ_CST,
                                     __ATOMIC_SEQ_CST))
        sup_system_diag("cbuf : read race...\n");
    sup_mutex_unlock(&b->read_lock);
    return true;
}

int read_all(sup_cbuff *b, void *reader_arg)
{
    int n = 0;
    while (read_one(b, reader_arg))
        ++n;
    return n;
}

} // namespace

extern "C" int sup_cbuff_init(sup_cbuff *b, uint32_t order, sup_cbuff_callback callback)
{
    // Below 4 bytes the length word itself would not fit.
    if (order < 2 || order > 31)
        return EINVAL;
    b->write_index = 0;
    b->read_index = 0;
    b->order = order;
    b->overflow = 0;
    b->callback = callback;
    // The zero fill matters: a nonzero word at a claimed slot counts as corruption in a push, and
    // as a length in a read.
    b->ring = static_cast<uint8_t *>(std::calloc(1, size_t{1} << order));
    if (b->ring == nullptr)
        return ENOMEM;
    int ret = sup_mutex_init(&b->wake_lock, 0);
    if (ret == 0) {
        ret = sup_mutex_init(&b->read_lock, 0);
        if (ret == 0) {
            ret = sup_cond_init(&b->wake, &b->wake_lock);
            if (ret == 0)
                return 0;
            sup_mutex_destroy(&b->read_lock);
        }
        sup_mutex_destroy(&b->wake_lock);
    }
    std::free(b->ring);
    b->ring = nullptr;
    return ret;
}

extern "C" void sup_cbuff_destroy(sup_cbuff *b)
{
    sup_cond_destroy(&b->wake);
    sup_mutex_destroy(&b->read_lock);
    sup_mutex_destroy(&b->wake_lock);
    std::free(b->ring);
    b->ring = nullptr;
}

extern "C" int sup_cbuff_push(sup_cbuff *b, const void *data, uint32_t length)
{
    if (length == 0)
        return -EINVAL;
    uint32_t slot;
    if (length > SUP_CBUFF_MSG_MAX) {
        sup_system_diag("sup_cbuff_push msg too big %d>%d\n", static_cast<int>(length),
                        SUP_CBUFF_MSG_MAX);
        length = SUP_CBUFF_MSG_MAX;
        slot = cut_slot;
    } else {
        // The length word plus the payload rounded up to 4: 5 bytes need (5 + 7) & ~3 = 12.
        // Offsets thus stay multiples of 4 and a length word never splits at the ring's end.
        slot = (length + 7) & ~3u;
    }

    const uint32_t size = ring_size(b);
    uint32_t w, free_space;
    for (;;) {
        w = load(&b->write_index);
        const uint32_t r = load(&b->read_index);
        // With size 16, w 12 and r 4, 8 bytes are free; equal indices mean empty and give 16. A
        // slot that would use up all the free space is refused, because full would then look like
        // empty.
        free_space = r - w + (w >= r ? size : 0);
        if (free_space - 1 < slot) {
            __atomic_store_n(&b->overflow, 1u, __ATOMIC_SEQ_CST);
            wake_readers(b);
            return -EAGAIN;
        }
        // Succeeds only while write_index still equals w; otherwise another writer got in first
        // and the space is worked out afresh.
        if (__atomic_compare_exchange_n(&b->write_index, &w, (w + slot) & (size - 1), false,
                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST))
            break;
    }

    uint32_t *word = word_at(b, w);
    const uint32_t stale = load(word);
    if (stale != 0) {
        sup_system_diag("cbuf : corrupted write buffer w=%d r=%d val=%d\n", static_cast<int>(w),
                        static_cast<int>(load(&b->read_index)), static_cast<int>(stale));
        return -EINVAL;
    }
    const uint32_t at = (w + length_word) & (size - 1);
    const auto *bytes = static_cast<const uint8_t *>(data);
    if (at + length <= size) {
        std::memcpy(b->ring + at, bytes, length);
    } else {
        const uint32_t first = size - at;
        std::memcpy(b->ring + at, bytes, first);
        std::memcpy(b->ring, bytes + first, length - first);
    }
    // The length word, written last, publishes the message.
    __atomic_store_n(word, length, __ATOMIC_SEQ_CST);

    // Wakes readers only once less than half the ring is free. Below that, messages wait for a
    // reader's next call or the end of its timed wait.
    if (free_space - slot < size / 2)
        wake_readers(b);
    return 0;
}

extern "C" int sup_cbuff_reader(sup_cbuff *b, void *reader_arg, int wait)
{
    int n = read_all(b, reader_arg);
    if (n != 0 || wait == 0)
        return n;
    sup_mutex_lock(&b->wake_lock);
    // The wait's result doesn't matter, as the ring is read again either way. A wake-up sent
    // between the first read and this wait is missed, and the deadline bounds that delay.
    sup_cond_timedwait(&b->wake, static_cast<uint64_t>(sup_time_current()) + reader_wait_ms);
    sup_mutex_unlock(&b->wake_lock);
    return read_all(b, reader_arg);
}
