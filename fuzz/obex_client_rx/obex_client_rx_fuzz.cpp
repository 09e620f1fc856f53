// The OBEX client's receive path: input = the frame count (1..8), each frame's size, then the
// bytes, handed frame by frame to RFCOMM's data callback of a client slot waiting for its
// Connect response; the data jobs run in turn through the client's response handling. The job
// workers are stopped so that the jobs run here; every buffer must be back after each input.
#include "../hci_event/host_running.h"
#include "bto_conn.h"
#include "bto_job.h"
#include "bto_timer.h"
#include "bto_transport.h"
#include "buffer_pools.h"
#include "obex_fuzz_bench.h"

#include <cstddef>
#include <cstdint>

namespace
{

constexpr BTR_CONN_IDX kLink = kFuzzObexLink;
constexpr size_t kMaxFrames = 8;

void on_event(uint16_t, uint32_t, BTO_PACKET *, uint32_t, uint32_t) {}

void client_waiting_for_connect()
{
    BTO_CONN &c = fuzz_obex_slot(BTO_ROLE_CLIENT);
    c.clientMainState = BTO_CLMAINST_OP_CONNECT;
    c.connectionId = BTO_NO_CONNECTION_ID;
    c.clientCb = on_event;
    BtO_BUFFER_SetInMTU(0, BTO_MTU_MAX);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"BT_OBEX", "BT_RFCOMM", "BT_LOG", "BT_BUF", "BT_BUFFER", "BT_TIMER"}) !=
        0)
        return 1;
    BtO_CONN_Init();
    BtO_RFCOMM_Init();
    BtO_L2CAP_Init();
    BtO_JOB_Init();
    BtO_JOB_ThreadExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 20000)
        return 0;
    const size_t frames = 1 + data[0] % kMaxFrames;
    if (size < 1 + frames)
        return 0;
    const uint8_t *sizes = data + 1;
    const uint8_t *bytes = sizes + frames;
    size_t left = size - 1 - frames;
    const uint32_t before = azurn_testing::free_buffer_nodes();
    client_waiting_for_connect();
    for (size_t i = 0; i < frames && left > 0; ++i) {
        const size_t n =
            i + 1 == frames ? left : (sizes[i] * 8u + 1u < left ? sizes[i] * 8u + 1u : left);
        BLM_BUF *buf = fuzz_buffer_of(bytes, n, 16);
        if (buf == nullptr)
            break;
        BtO_RFCOMM_RdBufCb(kLink, buf, BTR_DATA_IND);
        BtK_Buf_FreeEx(buf);
        bytes += n;
        left -= n;
    }
    fuzz_run_obex_jobs();
    BtO_JOB_Reset(0);
    BtO_BUFFER_DestroySlot(0);
    BtO_CONN_Clear(0);
    sup_clear_timers_by_callback(BtO_TIMER_Timeout_CB, 0);
    if (azurn_testing::free_buffer_nodes() != before)
        __builtin_trap();
    return 0;
}
