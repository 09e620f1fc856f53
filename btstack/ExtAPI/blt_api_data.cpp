/*
 * Moves bytes between application threads and RFCOMM for a connected entry. Received frames go
 * from BLT_API_RfCommRdCb into the entry's ring and wake its waiters; read_internal drains the
 * ring and posts credits for the room it made. Writes go out in chunks: BLT_API_Write fills
 * writeBuffer, posts the handle and waits, while BLT_API_WriteStep hands the chunk to RFCOMM on
 * the stack task. The entry's lock guards the state both sides share; readLock and writeLock,
 * taken before it, admit one reader and one writer at a time.
 */
#include "blt_api.h"
#include "blt_api_conn_int.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_rfcomm.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// Credits the ring can take one more full frame for each; posted to the stack task.
void grant_credits(int32_t h, BLT_API_CONN &c)
{
    // The caller holds the entry's lock, so neither the ring nor the count moves during the
    // calculation.
    if (c.grantedCredits > BLT_API_MAX_CREDITS - 1)
        return;
    uint32_t granted = 0;
    // Outstanding credits are charged a full frame each on top of the bytes stored, so the peer
    // can use them all without overfilling the ring. With s bytes stored and 2 credits out, a
    // third needs s + 3 * BLT_API_FRAME_SIZE <= BLT_API_CBUF_SIZE - 1.
    while (c.grantedCredits < BLT_API_MAX_CREDITS &&
           BLT_API_CBuf_GetSize(&c.ring) +
                   static_cast<int32_t>(c.grantedCredits + 1) * BLT_API_FRAME_SIZE <=
               BLT_API_CBUF_SIZE - 1) {
        ++c.grantedCredits;
        ++granted;
    }
    // The credits already count as granted, though the stack task sends them later, so another
    // read cannot grant the same room twice. Handle 2 with 3 credits posts 0x00030002.
    if (granted != 0)
        BLT_API_Post(MBAPI_CMD_SENDCREDITS, static_cast<uint32_t>(h) | granted << 16);
}

uint32_t end_status(const BLT_API_CONN &c)
{
    if (c.status == BLT_API_CNX_READY)
        return BLT_API_OK;
    return c.status == BLT_API_CNX_CLOSED ? BLT_API_CLOSED : BLT_API_FAILED;
}

uint32_t read_internal(int32_t h, uint8_t *buffer, uint32_t *length, int32_t timeoutMs,
                       bool partial)
{
    if (!AZURN_CHECK(h >= 0 && h < BLT_API_MAX_CONN && length != nullptr && buffer != nullptr,
                     "FALSE"))
        return BLT_API_BAD_ARGUMENT;
    BLT_API_CONN &c = BLMAPIConnections[h];
    // Held across the waits, during which the entry's lock is let go, so two readers cannot split
    // one stream between them.
    sup_mutex_lock(&c.readLock);
    sup_mutex_lock(&c.lock);
    const uint32_t wanted = *length;
    uint32_t copied = 0, result;
    if (c.status != BLT_API_CNX_READY) {
        result = c.status == BLT_API_CNX_CLOSED ? BLT_API_CLOSED : BLT_API_NOT_CONNECTED;
    } else {
        // Drops an abort made before this read; one made while it runs counts.
        c.readAbort = 0;
        for (;;) {
            // A full read of 100 bytes that finds 40 takes them, waits, then asks for 60 more at
            // buffer + 40; a partial read returns with the 40.
            copied += static_cast<uint32_t>(BLT_API_CBuf_GetData(
                &c.ring, buffer + copied, static_cast<int32_t>(wanted - copied)));
            grant_credits(h, c);
            if ((partial && copied > 0) || copied >= wanted) {
                result = c.readAbort != 0 ? BLT_API_TIMEOUT : end_status(c);
                break;
            }
            // The wait writes the remaining time back, so the limit covers the whole call: woken
            // after 300 of 1000 ms, the next wait has 700.
            if (BLT_API_WaitEvent(h, &timeoutMs) != 0 || c.readAbort != 0) {
                // Bytes copied so far are still reported through *length.
                result = BLT_API_TIMEOUT;
                break;
            }
            if (c.status != BLT_API_CNX_READY) {
                result = c.status == BLT_API_CNX_CLOSED ? BLT_API_CLOSED : BLT_API_FAILED;
                break;
            }
        }
    }
    sup_mutex_unlock(&c.lock);
    sup_mutex_unlock(&c.readLock);
    *length = copied;
    return result;
}

// An abort flag set and the entry's waiters woken; handles above 3 are ignored.
void set_abort(int32_t handle, uint8_t BLT_API_CONN::*flag)
{
    if (handle < 0 || handle >= BLT_API_MAX_CONN)
        return;
    BLT_API_CONN &c = BLMAPIConnections[handle];
    sup_mutex_lock(&c.lock);
    // Set under the lock, so a waiter cannot miss it between checking the flag and starting to
    // wait.
    c.*flag = 1;
    sup_cond_broadcast(&c.cond);
    sup_mutex_unlock(&c.lock);
}

} // namespace

extern "C" {

// Counts the credit the frame used, replaces it while there is room, then stores the frame and
// wakes the waiters.
void BLT_API_RfCommRdCb(uint16_t btrConn, uint8_t *data, uint16_t length, uint32_t flag)
{
    const int32_t h = BLT_API_FindConn(btrConn);
    if (h < 0) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d BLT API RFCOMM Rd CB: Unable to find conn by btrconn",
                __FILE_NAME__, __LINE__);
        return;
    }
    if (data == nullptr || length == 0 || flag == BTR_DATA_ERROR) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d BLT API RFCOMM Rd CB: RFCOMM CRC ERROR (unhandled)",
                __FILE_NAME__, __LINE__);
        return;
    }
    BLT_API_CONN &c = BLMAPIConnections[h];
    sup_mutex_lock(&c.lock);
    if (c.grantedCredits == 0)
        OZL_LOG(rt_post, SUP_LOG_WARN, "%s:%d BLMAPIConnections[cnx].sentCredits <= 0 !!!",
                __FILE_NAME__, __LINE__);
    else
        --c.grantedCredits;
    // length is added because the frame enters the ring only below; the bound is that of
    // grant_credits. A credit withheld here can be granted by a later read that drains the ring.
    if (c.grantedCredits <= BLT_API_MAX_CREDITS - 1 &&
        BLT_API_CBuf_GetSize(&c.ring) + length +
                static_cast<int32_t>(c.grantedCredits + 1) * BLT_API_FRAME_SIZE <
            BLT_API_CBUF_SIZE) {
        BtR_API_SendCredit(btrConn, 1);
        ++c.grantedCredits;
    }
    BLT_API_CBuf_PutData(&c.ring, data, length);
    sup_cond_broadcast(&c.cond);
    sup_mutex_unlock(&c.lock);
}

// Waits for the full *length; a zero length on a ready entry returns BLT_API_OK at once.
uint32_t BLT_API_Read(int32_t handle, uint8_t *buffer, uint32_t *length, int32_t timeoutMs)
{
    return read_internal(handle, buffer, length, timeoutMs, false);
}

uint32_t BLT_API_ReadPartialTimeout(int32_t handle, uint8_t *buffer, uint32_t *length,
                                    int32_t timeoutMs)
{
    return read_internal(handle, buffer, length, timeoutMs, true);
}

uint32_t BLT_API_Write(int32_t handle, const uint8_t *data, uint32_t *length, int32_t timeoutMs)
{
    if (!AZURN_CHECK(handle >= 0 && handle < BLT_API_MAX_CONN && length != nullptr &&
                         data != nullptr,
                     "FALSE"))
        return BLT_API_BAD_ARGUMENT;
    AZURN_CHECK(static_cast<int32_t>(*length) >= 0, "len >= 0");
    BLT_API_CONN &c = BLMAPIConnections[handle];
    // Taken and released before the entry's locks: the stack task locks entries while it holds the
    // K7 mutex, so the opposite order could deadlock.
    const bool k7 = BLT_API_K7Lock();
    uint32_t chunk = BtR_API_GetMaxUlDatatosend(c.btrConn);
    BLT_API_K7Unlock(k7);
    if (chunk == BTR_NONE)
        chunk = 0;
    if (chunk > BLT_API_WRITE_BUFFER_SIZE)
        chunk = BLT_API_WRITE_BUFFER_SIZE;
    sup_mutex_lock(&c.writeLock);
    sup_mutex_lock(&c.lock);
    const uint32_t total = *length;
    uint32_t sent = 0, result;
    if (c.status == BLT_API_CNX_READY && chunk != 0)
        c.writeAbort = 0;
    // A zero chunk must not reach the loop, where n would be 0 and sent would not advance.
    if (c.status != BLT_API_CNX_READY || chunk == 0) {
        result = c.status == BLT_API_CNX_CLOSED ? BLT_API_CLOSED : BLT_API_NOT_CONNECTED;
    } else if (c.pendingWrite != 0) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d BLT API Write ignored in %d", __FILE_NAME__, __LINE__,
                handle);
        result = BLT_API_FAILED;
    } else {
        c.writeError = 0;
        bool timedOut = false;
        while (c.status == BLT_API_CNX_READY && c.writeError == 0 && sent < total) {
            // 2500 bytes with a chunk of 1000 go out as 1000, 1000 and 500.
            const uint32_t n = total - sent < chunk ? total - sent : chunk;
            memcpy(c.writeBuffer, data + sent, n);
            // Both the length BLT_API_WriteStep reads and the mark that a chunk is in flight, so
            // it is set before the post; BTR_CM_TX_READY clears it.
            c.pendingWrite = n;
            BLT_API_Post(MBAPI_CMD_WRITEDATA, static_cast<uint32_t>(handle));
            bool expired = false;
            // Checked again after a wake, since received data signals the same condition.
            while (c.pendingWrite != 0 && c.status == BLT_API_CNX_READY && c.writeAbort == 0 &&
                   c.writeError == 0)
                if (BLT_API_WaitEvent(handle, &timeoutMs) != 0) {
                    // The status first: a chunk confirmed at the deadline counts.
                    expired = c.pendingWrite != 0;
                    break;
                }
            if (expired || c.writeAbort != 0) {
                c.pendingWrite = 0;
                timedOut = true;
                break;
            }
            if (c.pendingWrite == 0 && c.writeError == 0)
                sent += n;
        }
        if (timedOut) {
            // The status counts even when all chunks were confirmed: a connection closed right
            // after the last one gives BLT_API_CLOSED with *length equal to the total.
            result = BLT_API_TIMEOUT;
        } else if (sent == total && c.status == BLT_API_CNX_READY && c.writeError == 0) {
            result = BLT_API_OK;
        } else if (c.status == BLT_API_CNX_CLOSED) {
            result = BLT_API_CLOSED;
        } else {
            OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d BLT API Write Error in %d", __FILE_NAME__,
                    __LINE__, handle);
            result = BLT_API_FAILED;
        }
    }
    sup_mutex_unlock(&c.lock);
    sup_mutex_unlock(&c.writeLock);
    *length = sent;
    return result;
}

void BLT_API_AbortRead(int32_t handle)
{
    set_abort(handle, &BLT_API_CONN::readAbort);
}

void BLT_API_AbortWrite(int32_t handle)
{
    set_abort(handle, &BLT_API_CONN::writeAbort);
}

void BLT_API_SendCreditsStep(uint32_t param)
{
    // Undoes the packing of grant_credits: the handle in the low 16 bits, the credits above.
    const int32_t h = static_cast<int32_t>(param & 0xFFFF);
    if (!BLT_API_CheckHandle(h))
        return;
    BtR_API_SendCredit(BLMAPIConnections[h].btrConn, static_cast<uint8_t>(param >> 16));
}

void BLT_API_WriteStep(uint32_t handle)
{
    const int32_t h = static_cast<int32_t>(handle);
    if (!AZURN_CHECK(handle != 0xFFFFFFFFu, "cnx != -1") || !BLT_API_CheckHandle(h))
        return;
    BLT_API_CONN &c = BLMAPIConnections[h];
    sup_mutex_lock(&c.lock);
    // Copied under the lock, which is not held over the call into RFCOMM.
    const uint32_t n = c.pendingWrite;
    const uint16_t conn = c.btrConn;
    sup_mutex_unlock(&c.lock);
    // A writer that timed out or was aborted before this step ran leaves nothing pending.
    if (n == 0) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d Empty write in BLT_API !", __FILE_NAME__, __LINE__);
        return;
    }
    // The writer waits on the entry until this chunk is confirmed: the buffer stays as it is.
    if (BtR_API_Write(conn, c.writeBuffer, n) == BTR_NONE) {
        sup_mutex_lock(&c.lock);
        // Lets the writer fail now rather than wait for its deadline.
        c.writeError = 1;
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d sup_cond_broadcast on cnx #%d in %s", __FILE_NAME__,
                __LINE__, h, __func__);
        sup_cond_broadcast(&c.cond);
        sup_mutex_unlock(&c.lock);
    }
}
}
