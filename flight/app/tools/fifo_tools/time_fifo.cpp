/*
 * Keeps a ring of entries whose elements live in one separate storage block. Init creates the
 * locks, then both arrays; Add copies a value into the tail slot under the mutex and drops the
 * head entry when the ring is full. Destroy undoes Init and must come after the last Add, as it
 * takes no lock itself.
 */
#include "time_fifo.h"

#include <stdlib.h>
#include <string.h>

#include "app_log.h"

#define TIMEFIFO_LOG(...) APP_LOG(rezodadavo, SUP_LOG_INFO, __VA_ARGS__)

namespace
{

// The condition was initialised with the mutex, so it goes first.
void release_locks(timeFIFO *fifo)
{
    sup_cond_destroy(&fifo->cond);
    sup_mutex_destroy(&fifo->mutex);
}

} // namespace

extern "C" {

int timeFIFO_Init(timeFIFO *fifo, uint32_t element_size, uint32_t capacity)
{
    if (fifo == nullptr) {
        TIMEFIFO_LOG("[timeFIFO->%s()] error, fifo is NULL\n", __func__);
        return -1;
    }
    // Clearing comes before the size checks, so a failed Init leaves capacity 0 and null pointers,
    // which Destroy accepts. On a live fifo it would lose the buffers and locks.
    memset(fifo, 0, sizeof *fifo);
    if (capacity == 0) {
        TIMEFIFO_LOG("[timeFIFO->%s()] error, fifo can't have a null size\n", __func__);
        return -1;
    }
    if (element_size == 0) {
        TIMEFIFO_LOG("[timeFIFO->%s()] error, element can't have a null size\n", __func__);
        return -1;
    }
    if (sup_mutex_init(&fifo->mutex, 0) != 0) {
        TIMEFIFO_LOG("[timeFIFO->%s()] error, failed to init mutex\n", __func__);
        return -1;
    }
    if (sup_cond_init(&fifo->cond, &fifo->mutex) != 0) {
        TIMEFIFO_LOG("[timeFIFO->%s()] error, failed to init cond\n", __func__);
        sup_mutex_destroy(&fifo->mutex);
        return -1;
    }
    fifo->entries = static_cast<timeFIFO_entry_t *>(calloc(capacity, sizeof(timeFIFO_entry_t)));
    if (fifo->entries == nullptr) {
        TIMEFIFO_LOG("[timeFIFO->%s()] error, cannot malloc fifo (1/2)\n", __func__);
        release_locks(fifo);
        return -1;
    }
    fifo->storage = static_cast<uint8_t *>(calloc(capacity, element_size));
    if (fifo->storage == nullptr) {
        TIMEFIFO_LOG("[timeFIFO->%s()] error, cannot malloc fifo (2/2)\n", __func__);
        free(fifo->entries);
        // Cleared so that a later Destroy does not free it twice.
        fifo->entries = nullptr;
        release_locks(fifo);
        return -1;
    }
    // An entry keeps its element slot until Destroy: with 4-byte elements, entry 3 points at
    // storage + 12.
    for (uint32_t i = 0; i < capacity; i++)
        fifo->entries[i].element = fifo->storage + static_cast<size_t>(i) * element_size;
    fifo->head = fifo->tail = fifo->entries;
    fifo->capacity = capacity;
    fifo->element_size = element_size;
    return 0;
}

int timeFIFO_Add(timeFIFO *fifo, const void *element, int64_t time_us)
{
    if (fifo == nullptr) {
        TIMEFIFO_LOG("[timeFIFO->%s()] error, fifo is NULL\n", __func__);
        return -1;
    }
    if (element == nullptr) {
        TIMEFIFO_LOG("[timeFIFO->%s()] error, element is NULL\n", __func__);
        return -1;
    }
    timeFIFO_entry_t *const end = fifo->entries + fifo->capacity;
    sup_mutex_lock(&fifo->mutex);
    if (fifo->count > 0) {
        // tail is the next slot to write, so the youngest is one before it, or the last slot when
        // tail has just wrapped.
        const timeFIFO_entry_t *youngest = fifo->tail == fifo->entries ? end - 1 : fifo->tail - 1;
        if (youngest->time >= time_us) {
            // Copied under the mutex, since the message is written after the unlock.
            int64_t youngest_time = youngest->time;
            sup_mutex_unlock(&fifo->mutex);
            TIMEFIFO_LOG("[timeFIFO->%s()] error, try to add an element older (%lld µs) than the "
                         "youngest one (%lldµs)\n",
                         __func__, static_cast<long long>(time_us),
                         static_cast<long long>(youngest_time));
            return -1;
        }
    }
    // Comes after the time check, so a refused element drops nothing. With capacity 1, head wraps
    // onto itself and the single slot is rewritten.
    if (fifo->count == fifo->capacity) {
        if (++fifo->head == end)
            fifo->head = fifo->entries;
        fifo->count--;
    }
    fifo->tail->time = time_us;
    memcpy(fifo->tail->element, element, fifo->element_size);
    if (++fifo->tail == end)
        fifo->tail = fifo->entries;
    fifo->count++;
    sup_mutex_unlock(&fifo->mutex);
    return 0;
}

void timeFIFO_Destroy(timeFIFO *fifo)
{
    /* Capacity is set only once everything was initialised. */
    if (fifo == nullptr)
        return;
    if (fifo->capacity != 0)
        release_locks(fifo);
    free(fifo->storage);
    free(fifo->entries);
    // Zeroed, so a second Destroy does nothing and Init may follow.
    memset(fifo, 0, sizeof *fifo);
}

} // extern "C"
