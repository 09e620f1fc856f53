// The two optional record filters of the capture. The split moves the capture's file and runs
// under the capture lock; the L2CAP filter asks L2CAP, whose locks the send path holds while it
// records, so it runs before the capture lock, under a lock of its own.
#include "uart_bt_hcidump.h"
#include "uart_bt_hcidump_channels.h"

#include "azurn_record.h"

#include <mutex>
#include <stdio.h>

namespace
{

constexpr uint8_t kAcl = 2;
constexpr uint8_t kFirstFragment = 2;

// The L2CAP filter runs before the capture lock, on the UART's task and on every sender.
std::mutex filtered_lock;
// Links whose current L2CAP packet is being left out, so that its later fragments can be dropped
// too. 0 marks a free slot, and filtered_lock guards the array.
uint32_t filtered_links[HCIDUMP_ACL_SLOTS];

// need counts the type byte: 3 bytes reach past the handle, 5 past the whole ACL header.
bool is_acl(BLM_BUF *buf, uint32_t need)
{
    return buf->b_datalen >= need && buf->b_datap[0] == kAcl;
}

// Handle and flags share two bytes, low byte first: 0x2A 0x20 gives handle 0x02A here and the
// value 2 in boundary.
uint16_t acl_handle(BLM_BUF *buf)
{
    return static_cast<uint16_t>((buf->b_datap[1] | (buf->b_datap[2] << 8)) & 0x0FFF);
}

uint8_t boundary(BLM_BUF *buf)
{
    return static_cast<uint8_t>((buf->b_datap[2] >> 4) & 0x3);
}

// Free slots are taken from the third down.
template <typename T> int free_slot(const T *slots)
{
    for (int i = static_cast<int>(HCIDUMP_ACL_SLOTS) - 1; i >= 0; --i)
        if (slots[i] == 0)
            return i;
    return -1;
}

// A free slot holds 0, so a search for handle 0 matches an empty slot, not a link.
template <typename T> int find_slot(const T *slots, uint32_t handle)
{
    for (int i = 0; i < static_cast<int>(HCIDUMP_ACL_SLOTS); ++i)
        if (slots[i] == handle)
            return i;
    return -1;
}

} // namespace

extern "C" const UART_BT_HCIDUMP_CHANNELS UART_Bt_Hcidump_IdleChannels = {
    [](uint16_t, uint16_t, uint32_t) -> uint8_t { return UART_BT_HCIDUMP_NO_CHANNEL; },
    [](uint8_t) -> uint16_t { return 0; },
};

AZURN_RECORD_CALLS(UART_BT_HCIDUMP_CHANNELS, UART_Bt_Hcidump_RegisterChannels,
                   UART_Bt_Hcidump_Channels, UART_Bt_Hcidump_IdleChannels)

extern "C" {

// Packets of a channel with this multiplexer are the ones left out of the capture.
uint16_t UART_BT_Filter_l2capPSM;
FILE *UART_Bt_Hcidump_ACL_filter_evtfd;
FILE *UART_Bt_Hcidump_ACL_filter_aclfd[HCIDUMP_ACL_SLOTS];
uint16_t UART_Bt_Hcidump_ACL_filter_connhnd[HCIDUMP_ACL_SLOTS];

// Returns 1 to keep the packet and 0 to leave it out. Only a first fragment carries the channel
// identifier, so the decision made there is stored by link and looked up for the fragments that
// follow.
int32_t UART_Bt_Hcidump_L2CAP_filter(BLM_BUF *buf, uint32_t direction)
{
    if (!is_acl(buf, 5))
        return 1;
    const uint16_t handle = acl_handle(buf);
    if (boundary(buf) != kFirstFragment) {
        const std::lock_guard<std::mutex> guard(filtered_lock);
        return handle == 0 || find_slot(filtered_links, handle) < 0;
    }
    // The identifier ends at the ninth byte: type 1, ACL header 4, L2CAP length 2, identifier 2. A
    // shorter fragment cannot be judged and is kept.
    if (buf->b_datalen < 9)
        return 1;
    const uint16_t cid = static_cast<uint16_t>(buf->b_datap[7] | (buf->b_datap[8] << 8));
    // Asked before the slots' lock is taken: L2CAP's locks are never nested in it.
    const UART_BT_HCIDUMP_CHANNELS *l2cap = UART_Bt_Hcidump_Channels();
    const uint8_t channel = l2cap->findChannel(handle, cid, direction);
    const bool filtered = channel != UART_BT_HCIDUMP_NO_CHANNEL &&
                          l2cap->channelPsm(channel) == UART_BT_Filter_l2capPSM;
    const std::lock_guard<std::mutex> guard(filtered_lock);
    const int held = find_slot(filtered_links, handle);
    // A new first fragment ends the link's previous packet, so the old mark goes even if this
    // packet is kept. Clearing it first also keeps a handle from holding two slots.
    if (held >= 0)
        filtered_links[held] = 0;
    if (!filtered)
        return 1;
    const int slot = free_slot(filtered_links);
    // With no slot to remember the link, its later fragments could not be dropped, so the first
    // one is kept as well.
    if (slot < 0)
        return 1;
    filtered_links[slot] = handle;
    return 0;
}

// The stream now in uart_btm_fd becomes the file for everything but ACL. The slots are cleared
// without closing their files, so files still open must go through
// UART_Bt_Hcidump_ACL_filter_close first.
void UART_Bt_Hcidump_ACL_filter_init(void)
{
    UART_Bt_Hcidump_ACL_filter_evtfd = uart_btm_fd;
    for (uint32_t i = 0; i < HCIDUMP_ACL_SLOTS; ++i) {
        UART_Bt_Hcidump_ACL_filter_aclfd[i] = nullptr;
        UART_Bt_Hcidump_ACL_filter_connhnd[i] = 0;
    }
}

// Chooses the file by leaving it in uart_btm_fd; 0 means the packet has no file. The first packet
// of a link opens that link's own file.
int32_t UART_Bt_Hcidump_ACL_filter(BLM_BUF *buf, uint32_t)
{
    if (!is_acl(buf, 3)) {
        uart_btm_fd = UART_Bt_Hcidump_ACL_filter_evtfd;
        return uart_btm_fd != nullptr;
    }
    const uint16_t handle = acl_handle(buf);
    const int held = handle != 0 ? find_slot(UART_Bt_Hcidump_ACL_filter_connhnd, handle) : -1;
    if (held >= 0) {
        uart_btm_fd = UART_Bt_Hcidump_ACL_filter_aclfd[held];
        return 1;
    }
    const int slot = free_slot(UART_Bt_Hcidump_ACL_filter_connhnd);
    if (slot < 0)
        return 0;
    char name[] = "/hcidumpX.log";
    // Slots fill from the top, so the digit runs the other way: with three slots, slot 2 gives
    // /hcidump1.log and slot 0 gives /hcidump3.log.
    name[8] = static_cast<char>('0' + HCIDUMP_ACL_SLOTS - static_cast<uint32_t>(slot));
    FILE *file = uart_bt_hcidump_create(name);
    if (file == nullptr)
        return 0;
    if (uart_btm_dump != 0)
        uart_bt_hcidump_write_header(file);
    UART_Bt_Hcidump_ACL_filter_aclfd[slot] = file;
    UART_Bt_Hcidump_ACL_filter_connhnd[slot] = handle;
    uart_btm_fd = file;
    return 1;
}

// Drops the pointers to a file without closing it. The handle stays in its slot, so later packets
// of that link open no new file.
void uart_bt_hcidump_forget(FILE *file)
{
    if (UART_Bt_Hcidump_ACL_filter_evtfd == file)
        UART_Bt_Hcidump_ACL_filter_evtfd = nullptr;
    for (uint32_t i = 0; i < HCIDUMP_ACL_SLOTS; ++i)
        if (UART_Bt_Hcidump_ACL_filter_aclfd[i] == file)
            UART_Bt_Hcidump_ACL_filter_aclfd[i] = nullptr;
}

void UART_Bt_Hcidump_ACL_filter_close(void)
{
    if (UART_Bt_Hcidump_ACL_filter_evtfd != nullptr) {
        fclose(UART_Bt_Hcidump_ACL_filter_evtfd);
        UART_Bt_Hcidump_ACL_filter_evtfd = nullptr;
    }
    for (uint32_t i = 0; i < HCIDUMP_ACL_SLOTS; ++i) {
        if (UART_Bt_Hcidump_ACL_filter_aclfd[i] != nullptr)
            fclose(UART_Bt_Hcidump_ACL_filter_aclfd[i]);
        UART_Bt_Hcidump_ACL_filter_aclfd[i] = nullptr;
        UART_Bt_Hcidump_ACL_filter_connhnd[i] = 0;
    }
}
}
