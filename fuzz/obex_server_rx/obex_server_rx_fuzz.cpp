// The OBEX server's request parsing: input = one packet, handed as a data job to an IDLE
// server slot whose profile answers every event; the jobs run here in turn (the workers are
// stopped), through the requests, the Connect's authentication and the responses. Every
// buffer and packet must be back after each input.
#include "../hci_event/host_running.h"
#include "bto_api.h"
#include "bto_auth.h"
#include "bto_conn.h"
#include "bto_transport.h"
#include "bto_core.h"
#include "bto_job.h"
#include "bto_server.h"
#include "bto_timer.h"
#include "buffer_pools.h"
#include "../obex_client_rx/obex_fuzz_bench.h"

#include <cstddef>
#include <cstdint>

namespace
{

// The profile answers what it hears: Continue for the parts of a Put or Get, Success else.
void on_event(uint16_t connId, uint32_t event, BTO_PACKET *, uint16_t, uint32_t)
{
    if (event >= BTO_SVEVT_CONNECT)
        BtO_API_SendResponse(connId, nullptr,
                             event == BTO_SVEVT_PUT || event == BTO_SVEVT_GET ? 0x10 : 0x20);
}

void idle_server()
{
    BTO_CONN &c = fuzz_obex_slot(BTO_ROLE_SERVER);
    c.serverState = BTO_SVST_IDLE;
    c.bindingIndex = 0;
    c.user = 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    if (fuzz_host_running({"BT_OBEX", "BT_RFCOMM", "BT_LOG", "BT_BUF", "BT_BUFFER", "BT_TIMER",
                           "BT_USERMNGT"}) != 0)
        return 1;
    BtO_CONN_Init();
    BtO_RFCOMM_Init();
    BtO_L2CAP_Init();
    BtO_UL_Init();
    BtO_AUTH_Init();
    BtO_UL_Set(0, 16, BTO_PROTOCOL_RFCOMM, BTO_NONE, 3, on_event);
    BtO_JOB_Init();
    BtO_JOB_ThreadExit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > BTO_MTU_MAX)
        return 0;
    const uint32_t before = azurn_testing::free_buffer_nodes();
    idle_server();
    BLM_BUF *buf = fuzz_buffer_of(data, size, 16);
    if (buf == nullptr)
        return 0;
    BtO_CORE_DataReady(0, buf, BTO_ORIGIN_RFCOMM);
    BtK_Buf_FreeEx(buf);
    fuzz_run_obex_jobs();
    BtO_JOB_Reset(0);
    BTO_CONN &c = BtOConn[0];
    if (c.connectPacket != nullptr)
        BtO_PACKET_Free(c.connectPacket);
    c.connectPacket = nullptr;
    if (c.packetCount != 0)
        __builtin_trap();
    BtO_BUFFER_DestroySlot(0);
    BtO_CONN_Clear(0);
    sup_clear_timers_by_callback(BtO_TIMER_Timeout_CB, 0);
    if (azurn_testing::free_buffer_nodes() != before)
        __builtin_trap();
    return 0;
}
