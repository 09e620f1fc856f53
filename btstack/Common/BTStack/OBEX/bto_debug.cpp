// Names of OBEX codes and states, and the dumps of slots, buffers and packet headers.
#include "bto_debug.h"

#include "azurn_log.h"
#include "blm_buf_data.h"
#include "bto_conn.h"
#include "bto_header.h"

namespace
{

// Turns numeric codes and states into text for the log and prints connection slots, buffers and
// packet headers. The lookups scan small constant tables of value and text pairs and fall back to
// a fixed string, so their results are static and can go straight into a log format. The slot dump
// uses them on the shared BtOConn array, while the header dump relies on BtO_HEADER_NextHeader for
// its steps. Nothing here changes the connection state.
struct Name {
    uint32_t value;
    const char *text;
};

// Keys are stored without the final bit, which the lookup masks off. Requests (0x00 to 0x07 and
// 0x7F) and responses (0x10 to 0x61) do not overlap, so one table serves both.
constexpr Name kCodes[] = {
    {0x00, "BTO_OC_CONNECT"},
    {0x01, "BTO_OC_DISCONNECT"},
    {0x02, "BTO_OC_PUT"},
    {0x03, "BTO_OC_GET"},
    {0x05, "BTO_OC_SETPATH"},
    {0x06, "BTO_OC_ACTION"},
    {0x07, "BTO_OC_SESSION"},
    {0x10, "BTO_RC_CONT"},
    {0x20, "BTO_RC_OK"},
    {0x21, "BTO_RC_CREATED"},
    {0x22, "BTO_RC_ACCEPTED"},
    {0x23, "BTO_RC_NONAUTHINFO"},
    {0x24, "BTO_RC_NOCONTENT"},
    {0x25, "BTO_RC_RSTCONTENT"},
    {0x26, "BTO_RC_PARTCONTENT"},
    {0x30, "BTO_RC_MULTCHOICE"},
    {0x31, "BTO_RC_MOVEDPERM"},
    {0x32, "BTO_RC_MOVEDTEMP"},
    {0x33, "BTO_RC_SEEOTHER"},
    {0x34, "BTO_RC_NOTMODIFIED"},
    {0x35, "BTO_RC_USEPROXY"},
    {0x40, "BTO_RC_BADREQ"},
    {0x41, "BTO_RC_UNAUTH"},
    {0x42, "BTO_RC_PAYREQ"},
    {0x43, "BTO_RC_FORBIDDEN"},
    {0x44, "BTO_RC_NOTFOUND"},
    {0x45, "BTO_RC_METHNOTALLOWED"},
    {0x46, "BTO_RC_NOTACCEPT"},
    {0x47, "BTO_RC_PROXYAUTHREQ"},
    {0x48, "BTO_RC_REQTO"},
    {0x49, "BTO_RC_CONFLICT"},
    {0x4A, "BTO_RC_GONE"},
    {0x4B, "BTO_RC_LENGTHREQ"},
    {0x4C, "BTO_RC_PRECONDFAIL"},
    {0x4D, "BTO_RC_REQENTTOOLARGE"},
    {0x4E, "BTO_RC_REQURLTOOLARGE"},
    {0x4F, "BTO_RC_UNSUPPMEDIATYPE"},
    {0x50, "BTO_RC_INTSERVERROR"},
    {0x51, "BTO_RC_NOTIMP"},
    {0x52, "BTO_RC_BADGWAY"},
    {0x53, "BTO_RC_SERVUNAV"},
    {0x54, "BTO_RC_GWAYTO"},
    {0x55, "BTO_RC_HTTPVERNOTSUPP"},
    {0x60, "BTO_RC_DBASEFULL"},
    {0x61, "BTO_RC_DBASELOCKED"},
    {0x7F, "BTO_OC_ABORT"},
};

// Rows are found by value, not by position, so their order is free; a state without a row prints
// as UNKNOWN.
constexpr Name kServerStates[] = {
    {BTO_SVST_NONE, "BTO_SVST_NONE"},
    {BTO_SVST_IDLE, "BTO_SVST_IDLE"},
    {BTO_SVST_OP_CONNECT, "BTO_SVST_OP_CONNECT"},
    {BTO_SVST_OP_DISCONNECT, "BTO_SVST_OP_DISCONNECT"},
    {BTO_SVST_OP_PUT, "BTO_SVST_OP_PUT"},
    {BTO_SVST_OP_GET, "BTO_SVST_OP_GET"},
    {BTO_SVST_OP_SETPATH, "BTO_SVST_OP_SETPATH"},
    {BTO_SVST_OP_ABORT, "BTO_SVST_OP_ABORT"},
};

constexpr Name kClientMainStates[] = {
    {BTO_CLMAINST_NONE, "BTO_CLMAINST_NONE"},
    {BTO_CLMAINST_IDLE, "BTO_CLMAINST_IDLE"},
    {BTO_CLMAINST_SDPPND, "BTO_CLMAINST_SDPPND"},
    {BTO_CLMAINST_CONNPND, "BTO_CLMAINST_CONNPND"},
    {BTO_CLMAINST_DISCPND, "BTO_CLMAINST_DISCPND"},
    {BTO_CLMAINST_OP_CONNECT, "BTO_CLMAINST_OP_CONNECT"},
    {BTO_CLMAINST_OP_DISCONNECT, "BTO_CLMAINST_OP_DISCONNECT"},
    {BTO_CLMAINST_OP_PUT, "BTO_CLMAINST_OP_PUT"},
    {BTO_CLMAINST_OP_GET, "BTO_CLMAINST_OP_GET"},
    {BTO_CLMAINST_OP_SETPATH, "BTO_CLMAINST_OP_SETPATH"},
    {BTO_CLMAINST_OP_ABORT, "BTO_CLMAINST_OP_ABORT"},
};

constexpr Name kClientSubStates[] = {
    {BTO_CLSUBST_IDLE, "BTO_CLSUBST_IDLE"},
    {BTO_CLSUBST_AUTH, "BTO_CLSUBST_AUTH"},
};

// The table's size comes from its type, so a new row needs no count to be updated. The first match
// wins.
template <size_t N> const char *name_of(const Name (&table)[N], uint32_t value, const char *other)
{
    for (const Name &n : table)
        if (n.value == value)
            return n.text;
    return other;
}

// Reads the slot without checking the index; the loop in BtO_DEBUG_ConnectionSlots keeps it below
// BTO_MAX_CONN.
void dump_slot(uint16_t slot)
{
    const BTO_CONN &c = BtOConn[slot];
    const uint8_t *a = c.bdAddr;
    OZL_LOG(BT_OBEX, SUP_LOG_INFO,
            " [OBEX SLOT %02d]_________________________________________________________________",
            slot);
    // The address is stored least significant byte first, so it is printed from index 5 down to
    // give the usual notation.
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "UserHandle=%d  Address= %02x:%02x:%02x:%02x:%02x:%02x", c.user,
            a[5], a[4], a[3], a[2], a[1], a[0]);
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "SecLevel=%d  RemVersion=%x  InMTU=%d  OutMTU=%d", c.secLevel,
            c.remoteVersion, c.inMtu, c.outMtu);
    // Only the fields of the layer in use are printed, as the other layer's say nothing about this
    // connection.
    if (c.lowerLayer == BTO_LL_RFCOMM)
        OZL_LOG(BT_OBEX, SUP_LOG_INFO,
                "LowerLayer=RFCOMM  remoteSCN=%d  localSCN=%d  Credits=%d  RFCOMM_UlId=%d",
                c.remoteScn, c.localScn, c.credits, c.rfcommUlId);
    else if (c.lowerLayer == BTO_LL_L2CAP)
        OZL_LOG(BT_OBEX, SUP_LOG_INFO,
                "LowerLayer=L2CAP  remotePSM=%d  localPSM=%d  idx=%d  type=%d", c.remotePsm,
                c.localPsm, c.l2capChannel, c.l2capMode);
    else
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "LowerLayer=NONE");
    if (c.role == BTO_ROLE_SERVER)
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "Role=SERVER  State=%s  UlId=%d",
                BtO_DEBUG_GetServerStateString(c.serverState), c.bindingIndex);
    else if (c.role == BTO_ROLE_CLIENT)
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "Role=CLIENT  State(Main)=%s  State(Sub)=%s",
                BtO_DEBUG_GetClientMainStateString(c.clientMainState),
                BtO_DEBUG_GetClientSubStateString(c.clientSubState));
    else
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "Role=NONE");
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "AzurnService=%d", BtO_CONN_GetAzurnService(slot));
}

// Bytes of each header shown in a header dump.
constexpr uint32_t kHeaderExtract = 16;

} // namespace

extern "C" {

// 0x82 and 0x02 both give BTO_OC_PUT, and 0xA0 gives BTO_RC_OK; a value with no row gives
// BTO_RC_INVALID.
const char *BtO_DEBUG_GetCodeString(uint32_t code)
{
    return name_of(kCodes, code & 0x7F, "BTO_RC_INVALID");
}

const char *BtO_DEBUG_GetServerStateString(uint32_t state)
{
    return name_of(kServerStates, state, "UNKNOWN");
}

const char *BtO_DEBUG_GetClientMainStateString(uint32_t state)
{
    return name_of(kClientMainStates, state, "UNKNOWN");
}

const char *BtO_DEBUG_GetClientSubStateString(uint32_t state)
{
    return name_of(kClientSubStates, state, "UNKNOWN");
}

void BtO_DEBUG_ConnectionSlots(void)
{
    // Stops early when the info level is off, sparing the walk and the lookups whose lines would
    // be dropped.
    if (SUP_LOG_INFO > ozl_log_dyn_level_BT_OBEX)
        return;
    for (uint16_t slot = 0; slot < BTO_MAX_CONN; slot++)
        dump_slot(slot);
}

void BtO_DEBUG_DumpBufferEx(BLM_BUF *buffer, uint32_t n)
{
    if (buffer == nullptr)
        return;
    BLM_Buf_Debug_ShowComposition(buffer);
    BLM_Buf_Debug_DumpBuffer(buffer, n);
}

// Content only, without the composition that BtO_DEBUG_DumpBufferEx shows first.
void BtO_DEBUG_DumpBufferForInfo(BLM_BUF *buffer, uint32_t n)
{
    if (buffer != nullptr)
        BLM_Buf_Debug_DumpBuffer(buffer, n);
}

void BtO_DEBUG_DumpBufferHeadersEx(BLM_BUF *buffer, uint16_t start)
{
    if (buffer == nullptr)
        return;
    const int32_t len = BLM_Buf_DataLen(buffer);
    // The comparison is signed, so a length of zero or below ends the walk at once.
    for (uint32_t at = start; static_cast<int32_t>(at) < len;) {
        BLM_Buf_Debug_DumpBufferExtract(buffer, at, kHeaderExtract);
        // From offset 0 of a request the first step covers the fixed prefix and the first header
        // together. A step is at least 2, so the walk moves on until the data ends or a header
        // cannot be read.
        const uint16_t step = BtO_HEADER_NextHeader(buffer, static_cast<uint16_t>(at));
        if (step == BTO_NONE)
            return;
        at += step;
    }
}

void BtO_DEBUG_DumpPacketHeadersEx(BTO_PACKET *packet)
{
    if (packet != nullptr)
        BtO_DEBUG_DumpBufferHeadersEx(packet->buffer, 0);
}

uint32_t BtO_DEBUG_DumpHdrEx(void)
{
    return BTO_NONE;
}

} // extern "C"
