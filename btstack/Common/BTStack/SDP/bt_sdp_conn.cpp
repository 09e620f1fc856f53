// The connection table.
#include "azurn_assert.h"
#include "bt_sdp_conn.h"
#include "bt_sdp_lower.h"

#include <initializer_list>
#include <string.h>

extern "C" {

// Hands out, frees and looks up the records of the fixed table BtSConn, whose index callers pass
// around. A slot counts as free while userhdl is 0xFFFF, so the table needs that value in place
// before the first allocation. BtS_Alloc_Conn returns a cleared record in the opening state, and
// BtS_Remove_Conn stops its timers before giving the slot back.
BtS_Conn BtSConn[BTH_MAX_CONN];
uint8_t BtSRxBuffer[BTS_MAX_PARAM_B];

uint16_t BtS_Alloc_Conn(uint16_t user, uint8_t channel)
{
    for (uint16_t i = 0; i < BTH_MAX_CONN; ++i) {
        BtS_Conn &c = BtSConn[i];
        if (c.userhdl != BTS_NO_CONN)
            continue;
        memset(&c, 0, sizeof c);
        c.userhdl = user;
        c.channel = channel;
        c.direction = channel != BTS_NO_CHANNEL ? BTS_REMOTE_TO_LOCAL : BTS_LOCAL_TO_REMOTE;
        c.State = BT_SDP_STATE_OPENING;
        c.expectedTid = BTS_NO_TRANSACTION;
        // -1 means no timer; the 0 left by memset would make BtS_Remove_Conn clear a timer that
        // was never started.
        c.requestTimer = c.idleTimer = c.delayedTimer = -1;
        c.outMtu = BTS_MTU;
        return i;
    }
    return BTS_NO_CONN;
}

void BtS_Remove_Conn(uint16_t index)
{
    if (!AZURN_CHECK(index < BTH_MAX_CONN, "idx < BTH_MAX_CONN"))
        return;
    BtS_Conn &c = BtSConn[index];
    const BtS_Lower *lower = BtS_GetLower();
    // Timer callbacks carry the connection index, so a timer left running could fire on the slot's
    // next user.
    for (int32_t *timer : {&c.requestTimer, &c.idleTimer, &c.delayedTimer})
        if (*timer != -1) {
            lower->clearTimer(*timer);
            *timer = -1;
        }
    c.userhdl = BTS_NO_CONN;
    c.channel = BTS_NO_CHANNEL;
    c.State = BT_SDP_STATE_FREE;
    c.req.kind = BTS_REQ_NONE;
}

uint16_t BtS_Find_Link(uint16_t user, uint16_t direction)
{
    for (uint16_t i = 0; i < BTH_MAX_CONN; ++i)
        if (BtSConn[i].userhdl == user && BtSConn[i].direction == direction &&
            BtSConn[i].State != BT_SDP_STATE_FREE)
            return i;
    return BTS_NO_CONN;
}

uint16_t BtS_Lidx2Idx(uint8_t channel)
{
    for (uint16_t i = 0; i < BTH_MAX_CONN; ++i)
        if (BtSConn[i].State != BT_SDP_STATE_FREE && BtSConn[i].channel == channel)
            return i;
    return BTS_NO_CONN;
}
}
