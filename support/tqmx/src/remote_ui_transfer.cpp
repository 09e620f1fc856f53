// Transfers to the host: a 20-byte header with the total, then numbered chunks of 50 bytes,
// the last short one marked 0xFFFFFFFF. Every 0xE5 of a chunk is followed by an inserted 0x00,
// so that the trace frame's end pair never occurs inside the data.
#include "remote_ui_internal.h"

#include "ozl/ozl_assert.h"

#include <cstdio>

namespace
{

// Splits a block of memory or an open file into dialog payloads for the host: send_header
// announces the total, then send_chunk is called for consecutive pieces numbered from 1.
// sup_remoteUI_SendData and sup_remoteUI_SendFile hold the two loops; the other functions choose
// the opcode and the id, and open and close the file where a path is given. No answer from the
// host is waited for.
constexpr uint32_t kChunk = 50;
constexpr uint32_t kLastChunk = 0xFFFFFFFFu;
constexpr uint16_t kNoDialogChunk = 0xFFFF;

// 2 + 4 + 10 + 4 = 20 bytes. The total counts the data without the inserted 0x00 bytes.
void send_header(uint8_t opcode, uint16_t dialog, uint32_t id, uint32_t total)
{
    tqmx::rui::Payload().u16(dialog).u32(id).zeros(10).u32(total).post(opcode);
}

// The 16 bytes before the data, and 50 data bytes that all need an inserted 0x00, make 116 of the
// payload's 120, so kChunk has little room to grow. The 16-bit count also leaves out the inserted
// bytes.
void send_chunk(uint8_t opcode, uint16_t dialog, uint32_t id, uint32_t number, const uint8_t *data,
                uint32_t n)
{
    tqmx::rui::Payload p;
    p.u16(dialog).u32(id).zeros(4).u32(n == kChunk ? number : kLastChunk).u16(n);
    for (uint32_t i = 0; i < n; ++i) {
        p.u8(data[i]);
        if (data[i] == TQMX_FRAME_END0)
            p.u8(0x00);
    }
    p.post(opcode);
}

} // namespace

extern "C" {

TQMX_API int sup_remoteUI_SendData(SupRemoteUIDialog *dlg, uint8_t opcode, uint32_t id,
                                   const void *data, uint32_t length)
{
    const uint16_t dialog = dlg != nullptr ? dlg->id : 0;
    const auto *bytes = static_cast<const uint8_t *>(data);
    // Held from the header to the last chunk, so that two transfers made here cannot mix their
    // chunks. The mutex is error-checking: the caller must not hold it already.
    sup_mutex_lock(&tqmx::rui::ui_mutex());
    send_header(opcode, dialog, id, length);
    uint32_t sent = 0;
    uint32_t number = 1;
    // Runs at least once, so length 0 sends one empty chunk marked as last. 120 bytes go as 50, 50
    // and 20, numbered 1, 2 and 0xFFFFFFFF.
    do {
        const uint32_t n = length - sent < kChunk ? length - sent : kChunk;
        send_chunk(opcode, dialog, id, number++, bytes + sent, n);
        sent += n;
    } while (sent < length);
    if (sent != length)
        ozl_assert("nbByteSent==dataLen", __FILE__, __LINE__, __func__);
    sup_mutex_unlock(&tqmx::rui::ui_mutex());
    return 0;
}

TQMX_API int sup_remoteUI_SendFile(SupRemoteUIDialog *dlg, uint8_t opcode, uint32_t id, FILE *fd)
{
    // Measures what lies ahead of the current position, then returns there to read. The stream
    // must be seekable and stays open for the caller to close.
    const long start = std::ftell(fd);
    std::fseek(fd, 0, SEEK_END);
    const long end = std::ftell(fd);
    std::fseek(fd, start, SEEK_SET);
    send_header(opcode, dlg != nullptr ? dlg->id : 0, id, static_cast<uint32_t>(end - start));
    const uint16_t dialog = dlg != nullptr ? dlg->id : kNoDialogChunk;
    uint8_t chunk[kChunk];
    long sent = 0;
    uint32_t number = 1;
    size_t n;
    // Ends at the first short read: 100 bytes are followed by an empty third chunk, which carries
    // the last-chunk mark.
    do {
        n = std::fread(chunk, 1, kChunk, fd);
        send_chunk(opcode, dialog, id, number++, chunk, static_cast<uint32_t>(n));
        sent += static_cast<long>(n);
    } while (n == kChunk);
    // The transfer covers the file from where it stood.
    if (sent != std::ftell(fd) - start)
        ozl_assert("nbByteSent==ftell(fd)", __FILE__, __LINE__, __func__);
    return 0;
}

TQMX_API int sup_remoteUI_SendXRC(const void *data, uint32_t length)
{
    return sup_remoteUI_SendData(nullptr, 66, 0, data, length);
}

TQMX_API int sup_remoteUI_SendIcon(SupRemoteUIDialog *dlg, const void *data, uint32_t length)
{
    const uint16_t image = sup_remoteUI_AllocImageId();
    sup_remoteUI_SendData(dlg, 51, image, data, length);
    return image;
}

TQMX_API int sup_remoteUI_SendIconFile(SupRemoteUIDialog *dlg, const char *path)
{
    FILE *fd = std::fopen(path, "rb");
    if (fd == nullptr)
        return -1;
    // Allocated after the open has succeeded, so a missing file uses up no image id.
    const uint16_t image = sup_remoteUI_AllocImageId();
    sup_remoteUI_SendFile(dlg, 51, image, fd);
    std::fclose(fd);
    return image;
}

TQMX_API int sup_remoteUI_SetImage(SupRemoteUIDialog *dlg, uint32_t id, const void *data,
                                   uint32_t length)
{
    return sup_remoteUI_SendData(dlg, 60, id, data, length);
}

TQMX_API int sup_remoteUI_SetImageFile(SupRemoteUIDialog *dlg, uint32_t id, const char *path)
{
    FILE *fd = std::fopen(path, "rb");
    if (fd == nullptr)
        return 0;
    sup_remoteUI_SendFile(dlg, 60, id, fd);
    std::fclose(fd);
    return 0;
}

} // extern "C"
