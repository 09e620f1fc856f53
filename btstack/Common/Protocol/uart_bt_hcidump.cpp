/*
 * Records packets in a capture file until it is stopped or a record header cannot be written.
 * UART_Bt_Hcidump_Init opens the file and installs the filter and hooks; UART_Bt_Hcidump then
 * passes each packet through the filter and appends a 24-byte header and the packet bytes. Capture
 * state is changed and records are written under capture_lock, which HCIDUMP_FILE_Init creates, so
 * the public functions that lock call it first. UART_Bt_Hcidump_Stop closes the file and runs the
 * stop hook.
 */
#include "uart_bt_hcidump.h"

#include "azurn_assert.h"
#include "azurn_assert_capture.h"
#include "azurn_fs.h"
#include "azurn_hcidump.h"
#include "azurn_log.h"
#include "blm_fmgt.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_time.h"

#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

sup_mutex capture_lock;
std::once_flag lock_created;
uint32_t format_version;
uint32_t format_datalink;

// What a failed check flushes first, so that the last packets are on record.
const AZURN_ASSERT_CAPTURE kAssertCapture = {.flush = Azurn_HciDump_Flush};

constexpr int64_t kEpochShift = 946684800;             // seconds
constexpr int64_t kBtsnoopOrigin = 0x00E03AB44A676000; // microseconds

void lock()
{
    AZURN_CHECK_CALL(sup_mutex_lock(&capture_lock));
}

void unlock()
{
    AZURN_CHECK_CALL(sup_mutex_unlock(&capture_lock));
}

// Most significant byte first, whatever the host's order: 1002 is written as 00 00 03 EA.
void put32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

bool write_all(FILE *file, const void *data, size_t length)
{
    return length == 0 || fwrite(data, 1, length, file) == length;
}

// The packet bytes in wire order; false at the first short write.
bool write_packet(FILE *file, BLM_BUF *buf)
{
    // The order matters: each buffer's contiguous part comes first, then its vectors, then the
    // next buffer in the chain.
    for (BLM_BUF *b = buf; b != nullptr; b = blm_buf_next(b)) {
        if (!write_all(file, b->b_datap, b->b_datalen))
            return false;
        if ((b->b_flags & BLM_BUF_FLAG_VECTORS) != 0)
            for (uint32_t i = 0; i < b->b_veccount; ++i)
                if (!write_all(file, b->b_vec[i].v_data, b->b_vec[i].v_len))
                    return false;
    }
    return true;
}

bool capturing()
{
    return uart_btm_dump != 0 && uart_btm_fd != nullptr;
}

// Only the split works on the capture's own state; any other filter runs before the lock, so
// that it may ask layers that record while holding their locks.
bool filters_under_lock(UART_BT_HCIDUMP_FILTER filter)
{
    return filter == UART_Bt_Hcidump_ACL_filter;
}

// Under the lock; false when the record header could not be written.
bool write_record(BLM_BUF *buf, uint32_t received)
{
    // Tested again because UART_Bt_Hcidump released the lock to run the filter, and a stop may
    // have come in between. True is returned because there is nothing left to stop.
    if (!capturing())
        return true;
    const UART_BT_HCIDUMP_FILTER filter = UART_BT_Hcidump_filter;
    if (filters_under_lock(filter) && filter(buf, received) == 0)
        return true;
    const uint32_t length = static_cast<uint32_t>(BLM_Buf_DataLen(buf));
    const uint8_t type = length > 0 ? buf->b_datap[0] : 0;
    uint8_t header[24];
    // The two lengths, original and included, are the same because packets are recorded whole.
    put32(header, length);
    put32(header + 4, length);
    // Bit 0 marks a received packet, bit 1 the H4 types 1 (command) and 4 (event). A received
    // event gives 3, a sent command 2, and a sent data packet of type 2 gives 0.
    put32(header + 8, (received ? 1u : 0u) | ((type == 1 || type == 4) ? 2u : 0u));
    put32(header + 12, 0);
    const uint64_t stamp = UART_Bt_Hcidump_TimeStamp(sup_time_usec());
    put32(header + 16, static_cast<uint32_t>(stamp >> 32));
    put32(header + 20, static_cast<uint32_t>(stamp));
    // A failure here ends the capture through the caller, whereas a failure in the packet bytes
    // below is only logged.
    if (!write_all(uart_btm_fd, header, sizeof header)) {
        AZURN_LOG_AT(BT_HCIDUMP, SUP_LOG_ERR, "FILE: Write error --> stopped");
        return false;
    }
    if (!write_packet(uart_btm_fd, buf))
        AZURN_LOG_AT(BT_HCIDUMP, SUP_LOG_ERR, "FILE: Write error");
    return true;
}

} // namespace

extern "C" {

uint8_t uart_btm_dump;
FILE *uart_btm_fd;
UART_BT_HCIDUMP_FILTER UART_BT_Hcidump_filter;
UART_BT_HCIDUMP_HOOK UART_BT_Hcidump_filter_close;

void HCIDUMP_FILE_Init(void)
{
    // The UART's receive task and the stack thread may both make the first call.
    std::call_once(lock_created, [] {
        AZURN_CHECK_CALL(sup_mutex_init(&capture_lock, 0));
        Azurn_RegisterAssertCapture(&kAssertCapture);
    });
}

uint64_t UART_Bt_Hcidump_TimeStamp(int64_t us)
{
    // Moves the origin from one epoch to the other: a time of exactly 946684800 seconds becomes
    // kBtsnoopOrigin.
    return static_cast<uint64_t>(us - kEpochShift * 1000000 + kBtsnoopOrigin);
}

FILE *uart_bt_hcidump_create(const char *path)
{
    const int fd = azurn_fs_open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    // An older file keeps its mode through O_CREAT.
    if (fchmod(fd, 0600) != 0) {
        close(fd);
        return nullptr;
    }
    FILE *file = fdopen(fd, "wb");
    // No stream has taken over the descriptor, so it has to be closed here.
    if (file == nullptr)
        close(fd);
    return file;
}

int32_t uart_bt_hcidump_write_header(FILE *file)
{
    uint8_t header[16] = {'b', 't', 's', 'n', 'o', 'o', 'p', 0};
    put32(header + 8, HCIDUMP_BTSNOOP_VERSION);
    put32(header + 12, HCIDUMP_BTSNOOP_H4);
    if (!write_all(file, header, sizeof header)) {
        AZURN_LOG_AT(BT_HCIDUMP, SUP_LOG_ERR, "FILE: Can't create dump header");
        return -1;
    }
    return 0;
}

int32_t UART_Bt_Hcidump_Init(uint32_t mode, const char *path, UART_BT_HCIDUMP_HOOK start,
                             UART_BT_HCIDUMP_FILTER filter, UART_BT_HCIDUMP_HOOK stop)
{
    HCIDUMP_FILE_Init();
    lock();
    const char *file = path != nullptr ? path : BLM_FMGT_GetHcidumpFile();
    FILE *stream = uart_bt_hcidump_create(file);
    OZL_LOG(BT_HCIDUMP, SUP_LOG_INFO, "FILE: Started Dumping to '%s'", file);
    if (stream == nullptr) {
        AZURN_LOG_AT(BT_HCIDUMP, SUP_LOG_ERR, "FILE: Can't create dump file");
        unlock();
        return -1;
    }
    uart_btm_fd = stream;
    // Mode 0 opens the file and installs the hooks without raising the flag that capturing()
    // needs.
    if (mode != 0)
        uart_btm_dump = 1;
    if (mode == HCIDUMP_MODE_BTSNOOP) {
        uart_bt_hcidump_write_header(stream);
        format_version = HCIDUMP_BTSNOOP_VERSION;
        format_datalink = HCIDUMP_BTSNOOP_H4;
    }
    // The hook runs with capture_lock held, before any packet can be recorded in the new file.
    if (start != nullptr)
        start();
    UART_BT_Hcidump_filter = filter;
    UART_BT_Hcidump_filter_close = stop;
    unlock();
    return 0;
}

void UART_Bt_Hcidump_Stop(void)
{
    HCIDUMP_FILE_Init();
    lock();
    uart_btm_dump = 0;
    if (uart_btm_fd != nullptr) {
        FILE *file = uart_btm_fd;
        uart_btm_fd = nullptr;
        // Closed here once: the split's stop function closes only its other files.
        uart_bt_hcidump_forget(file);
        BLM_FMGT_SyncCloseFile(file);
        OZL_LOG(BT_HCIDUMP, SUP_LOG_INFO, "FILE: Stopped Dumping");
    }
    // Runs on each stop, even with no file open, and the pointer stays set. A stop hook therefore
    // has to cope with repeated calls, and it runs with capture_lock held.
    if (UART_BT_Hcidump_filter_close != nullptr)
        UART_BT_Hcidump_filter_close();
    unlock();
}

void UART_Bt_Hcidump_Flush(void)
{
    HCIDUMP_FILE_Init();
    lock();
    if (uart_btm_dump != 0 && uart_btm_fd != nullptr) {
        // fflush must come first: fsync only covers what has already left the stream's own buffer.
        fflush(uart_btm_fd);
        fsync(fileno(uart_btm_fd));
    }
    unlock();
}

int32_t UART_Bt_Hcidump_IsDumping(void)
{
    HCIDUMP_FILE_Init();
    lock();
    const int32_t dumping = uart_btm_dump;
    unlock();
    return dumping;
}

// Takes the lock twice: first to copy the state and the filter, then to write. In between, a
// filter other than the split runs unlocked and can drop the packet; a null filter lets every
// packet through.
void UART_Bt_Hcidump(BLM_BUF *buf, uint32_t received)
{
    if (buf == nullptr)
        return;
    HCIDUMP_FILE_Init();
    lock();
    const bool on = capturing();
    const UART_BT_HCIDUMP_FILTER filter = UART_BT_Hcidump_filter;
    unlock();
    if (!on || (filter != nullptr && !filters_under_lock(filter) && filter(buf, received) == 0))
        return;
    lock();
    const bool written = write_record(buf, received);
    unlock();
    // UART_Bt_Hcidump_Stop takes the lock itself, so the failure is acted on only after the unlock
    // above.
    if (!written)
        UART_Bt_Hcidump_Stop();
}
}
