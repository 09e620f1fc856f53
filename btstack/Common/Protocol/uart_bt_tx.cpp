// The send path and the link's state, speed and parity.
#include "uart_bt.h"

#include "azurn_hcidump.h"
#include "azurn_log.h"
#include "azurn_uart_ids.h"
#include "ozl/uart.h"

#include <stdlib.h>
#include <sys/uio.h>

#include <atomic>

namespace
{

// Read and written through the atomic calls below. They are relaxed, so a change of state says
// nothing about the order of other data.
uint32_t rx_state = UART_BT_RX_OFF;
// Set by the start-up on the timers' thread, read from any.
std::atomic<uint32_t> speed;

// Walks the chain's pieces in wire order: each node's bytes, then its external pieces.
template <typename Visit> void for_each_piece(BLM_BUF *chain, Visit visit)
{
    // A null chain has no pieces.
    for (BLM_BUF *b = chain; b != nullptr; b = blm_buf_next(b)) {
        visit(b->b_datap, b->b_datalen);
        if ((b->b_flags & BLM_BUF_FLAG_VECTORS) != 0)
            for (uint32_t i = 0; i < b->b_veccount; ++i)
                visit(b->b_vec[i].v_data, b->b_vec[i].v_len);
    }
}

} // namespace

extern "C" {

// Counts with the same walk that later fills the array, so both agree: two nodes, the first with 3
// external pieces, give 5.
uint16_t nbVecNeeded(BLM_BUF *chain)
{
    uint16_t count = 0;
    for_each_piece(chain, [&](uint8_t *, uint32_t) { ++count; });
    return count;
}

// Takes ownership of the chain, also when sending fails. Returns what UART_Sendv gave, or -1 when
// the array could not be allocated.
int32_t uart_bt_send_message(uint32_t transportId, BLM_BUF *chain)
{
    const uint16_t count = nbVecNeeded(chain);
    iovec local[UART_BT_LOCAL_VECS];
    iovec *pieces = local;
    // Short chains use the array on the stack; only longer ones need the heap.
    if (count > UART_BT_LOCAL_VECS) {
        pieces = static_cast<iovec *>(malloc(sizeof(iovec) * count));
        if (pieces == nullptr) {
            AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "uart_bt_send_message: No memory available!");
            BLM_Buf_FreeChainEx(chain);
            return -1;
        }
    }
    int n = 0;
    size_t total = 0;
    for_each_piece(chain, [&](uint8_t *data, uint32_t length) {
        // The pieces point into the chain and copy nothing, so the chain is freed only after
        // UART_Sendv has returned.
        pieces[n].iov_base = data;
        pieces[n].iov_len = length;
        ++n;
        total += length;
    });
    // Recorded before it leaves: the controller's answer can only follow it in the capture.
    Azurn_HciDump_Data(0, chain);
    const int sent = UART_Sendv(static_cast<int>(transportId), pieces, n);
    // A short write is logged and not repeated; the caller sees it in the returned count.
    if (sent < 0 || static_cast<size_t>(sent) != total)
        AZURN_LOG_AT(rt_post, SUP_LOG_ERR, "uart_bt_send_message: write of %u bytes gave %d",
                     static_cast<unsigned>(total), sent);
    if (chain != nullptr)
        BLM_Buf_FreeChainEx(chain);
    if (pieces != local)
        free(pieces);
    return sent;
}

void uart_bt_set_state(uint32_t state)
{
    __atomic_store_n(&rx_state, state, __ATOMIC_RELAXED);
}

uint32_t uart_bt_get_state(void)
{
    return __atomic_load_n(&rx_state, __ATOMIC_RELAXED);
}

// Only notes the speed; uart_bt_reset is the call that also changes the line.
void uart_bt_set_speed(uint32_t code)
{
    speed = code;
}

uint32_t uart_bt_get_speed(void)
{
    return speed.load();
}

int32_t uart_bt_reset(uint32_t code)
{
    UART_Change_Speed(static_cast<int>(UART_Bluetooth_Get_Id()), code);
    speed = code;
    return 1;
}

int32_t uart_bt_changeparity(uint32_t parity)
{
    OZL_LOG(rt_post, SUP_LOG_INFO, "Change parity to %s",
            parity == 1   ? "ODD"
            : parity == 2 ? "EVEN"
                          : "NONE");
    UART_Change_Parity(static_cast<int>(UART_Bluetooth_Get_Id()), parity);
    return 1;
}

// Mode 1 leaves receiving unstarted.
void uart_bt_init(uint32_t mode)
{
    if (mode != 1)
        UART_Start_Receive(static_cast<int>(UART_Bluetooth_Get_Id()));
}

void uart_bt_stop(void) {}
}
