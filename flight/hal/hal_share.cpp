/*
 * Tracks who holds each sample buffer and in which order the samples were published. The writer
 * reserves a buffer, fills it outside the lock and publishes it with HAL_share_write_release; the
 * reader waits for a sample newer than its last one, uses it and gives it back. The mutex is held
 * only while states and sequences change. Stopping wakes the reader, and destruction must come
 * after both threads are done.
 */
#include "hal_share.h"

#include <stdlib.h>

#include "hal_log.h"

extern "C" {

// Returns 0, the mutex or condition error, or -1 when memory runs out. Each failure undoes the
// steps before it, so HAL_share_destroy must not follow a failed call.
int HAL_share_acq_init(HAL_share_acq_t *share, int32_t n)
{
    int ret = sup_mutex_init(&share->mutex, 0);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "HAL_share_acq_init: ERROR mutex init; ret = %d", ret);
        return ret;
    }
    ret = sup_cond_init(&share->cond, &share->mutex);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "HAL_share_acq_init: ERROR cond var init; ret = %d", ret);
        sup_mutex_destroy(&share->mutex);
        return ret;
    }
    // At least one element is allocated even for n of 0 or less, so a null pointer can only mean
    // failure. calloc also makes each buffer free and never written.
    size_t count = n > 0 ? static_cast<size_t>(n) : 0;
    share->seq = static_cast<int32_t *>(calloc(count > 0 ? count : 1, sizeof(int32_t)));
    share->state = static_cast<int32_t *>(calloc(count > 0 ? count : 1, sizeof(int32_t)));
    if (share->seq == nullptr || share->state == nullptr) {
        OZL_LOG(libHAL, 1, "HAL_share_acq_init: malloc error");
        free(share->seq);
        free(share->state);
        share->seq = nullptr;
        share->state = nullptr;
        sup_cond_destroy(&share->cond);
        sup_mutex_destroy(&share->mutex);
        return -1;
    }
    share->nb_buffers = n;
    share->last_written = 0;
    share->stop = 0;
    return 0;
}

// Serves both sides. With free buffers of sequence 4, 7 and 5, a reader at reference 4 gets the
// one with 5, while the writer's reference of -1 gets the one with 4. Returns -1 if none fits.
int HAL_share_find_buffer(HAL_share_acq_t *share, int32_t reference)
{
    int found = -1;
    for (int32_t i = 0; i < share->nb_buffers; i++) {
        if (share->state[i] != HAL_SHARE_FREE || share->seq[i] <= reference)
            continue;
        if (found < 0 || share->seq[i] < share->seq[found])
            found = i;
    }
    return found;
}

int HAL_share_acq_get_buffer2write(HAL_share_acq_t *share)
{
    int ret = sup_mutex_lock(&share->mutex);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "HAL_share_get2write: error locking buffer looker mutex: err=%d", ret);
        return -1;
    }
    // A reference of -1 admits sequence 0, so never-written buffers go first and then the oldest
    // sample, read or not.
    int i = HAL_share_find_buffer(share, -1);
    if (i >= 0) {
        share->state[i] = HAL_SHARE_WRITING;
        // The number is assigned now, but the WRITING state hides the buffer from the reader until
        // release.
        share->seq[i] = share->last_written + 1;
    } else {
        OZL_LOG(libHAL, 1, "HAL_share_acq_get_buffer2write: ERROR, writer could not get a buffer");
    }
    ret = sup_mutex_unlock(&share->mutex);
    if (ret != 0)
        OZL_LOG(libHAL, 1, "HAL_share_get2write: error unlocking buffer looker mutex: err=%d", ret);
    return i;
}

int HAL_share_write_release(HAL_share_acq_t *share, int32_t index)
{
    int ret = sup_mutex_lock(&share->mutex);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "HAL_share_write_release: error locking mutex: err=%d", ret);
        return ret;
    }
    // The sequence becomes public together with the free state, so a woken reader finds the buffer
    // it was told about.
    share->last_written = share->seq[index];
    share->state[index] = HAL_SHARE_FREE;
    if (sup_cond_signal(&share->cond) != 0)
        OZL_LOG(libHAL, 1, "HAL_share_write_release: cond signal failed");
    ret = sup_mutex_unlock(&share->mutex);
    if (ret != 0)
        OZL_LOG(libHAL, 1, "HAL_share_write_release: error unlocking mutex: err=%d", ret);
    return ret;
}

// Returns the index of a buffer now held for reading, -1 when there is none or the lock fails, or
// -2 when the condition wait fails. The caller gives the buffer back with HAL_share_read_release.
int HAL_share_wait(HAL_share_acq_t *share, int32_t reference, int32_t wait_us)
{
    int ret = sup_mutex_lock(&share->mutex);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "HAL_share_wait: error locking buffer looker mutex: err=%d", ret);
        return -1;
    }
    int result = 0;
    if (share->last_written > reference) {
        OZL_LOG(libHAL, 2, "HAL_share_wait: reader is a bit late ref_read=%d ref_write=%d",
                reference, share->last_written);
    } else {
        // Tested again after each wake-up, since a condition wait can return without a new sample.
        while (share->last_written <= reference && share->stop == 0) {
            if (sup_cond_wait(&share->cond) != 0) {
                OZL_LOG(libHAL, 2, "HAL_share_wait: read waited too long (%d us) writer is late",
                        wait_us);
                result = -2;
                break;
            }
        }
    }
    if (result == 0) {
        // Takes the oldest sample still above the reference, not the latest: with 5 and 6
        // published and a reference of 4 it is 5. After a stop with nothing newer the search finds
        // nothing, and the reader gets -1.
        result = HAL_share_find_buffer(share, reference);
        if (result >= 0) {
            share->state[result] = HAL_SHARE_READING;
        } else {
            OZL_LOG(libHAL, 1, "HAL_share_wait: ERROR, read could not get a buffer");
            result = -1;
        }
    }
    ret = sup_mutex_unlock(&share->mutex);
    if (ret != 0)
        OZL_LOG(libHAL, 1, "HAL_share_wait: error unlocking buffer looker mutex: err=%d", ret);
    return result;
}

int HAL_share_read_release(HAL_share_acq_t *share, int32_t index)
{
    int ret = sup_mutex_lock(&share->mutex);
    if (ret != 0) {
        OZL_LOG(libHAL, 1, "HAL_share_read_release: error locking mutex: err=%d", ret);
        return ret;
    }
    // The sequence is kept, so the writer sees the buffer's age and a reader that moved its
    // reference on does not get it again. Nobody is signalled, because the writer does not wait
    // for buffers.
    share->state[index] = HAL_SHARE_FREE;
    ret = sup_mutex_unlock(&share->mutex);
    if (ret != 0)
        OZL_LOG(libHAL, 1, "HAL_share_read_release: error unlocking mutex: err=%d", ret);
    return ret;
}

void HAL_share_stop(HAL_share_acq_t *share)
{
    /* Set under the lock so that a reader between its test and its wait cannot miss it. */
    sup_mutex_lock(&share->mutex);
    share->stop = 1;
    int ret = sup_cond_broadcast(&share->cond);
    sup_mutex_unlock(&share->mutex);
    if (ret != 0)
        OZL_LOG(libHAL, 1, "HAL_share_stop: ERROR broadcasting a condition variable; ret = %d",
                ret);
}

void HAL_share_destroy(HAL_share_acq_t *share)
{
    // The condition goes before the mutex it was created with.
    int ret = sup_cond_destroy(&share->cond);
    if (ret != 0)
        OZL_LOG(libHAL, 1, "HAL_share_destroy: ERROR destroying condition variable; ret = %d", ret);
    ret = sup_mutex_destroy(&share->mutex);
    if (ret != 0)
        OZL_LOG(libHAL, 1, "HAL_share_destroy: ERROR destroying select buffer; ret = %d", ret);
    free(share->seq);
    free(share->state);
    share->seq = nullptr;
    share->state = nullptr;
}

} // extern "C"
