// L2CAP's traces and dumps, each built only when its tag's level lets it out.
#include "bt_l2cap_log.h"

#include "azurn_log.h"
#include "bt_hci_user_policy.h"
#include "bt_l2cap.h"

#include <cstdio>

namespace
{

// Formats L2CAP activity as text through two routes: TRACE for signalling commands, control fields
// and channel summaries, and DUMP for full channel configurations. The BtL_Log functions work only
// on the values passed to them, while the dump functions read BtLCOCh directly and take no channel
// mutex, so a dump may mix values from before and after a concurrent change. BtL_RT_ChDump joins
// the two routes for one channel. Values with no entry in the name tables fall back to a number, a
// generic word or an empty string.
constexpr uint32_t kTraceColour = 0xC8C8E6u;
constexpr size_t kLine = 200;
// Includes the terminator, so at most 19 characters of a device name are shown.
constexpr size_t kName = 20;

struct PsmName {
    uint16_t psm;
    const char *name;
};

// Searched from the start by value, so the order of entries doesn't matter.
constexpr PsmName kPsmNames[] = {
    {0x0001, "SDP"},        {0x0003, "RFCOMM"},       {0x0005, "TCS"},          {0x000F, "BNEP"},
    {0x0011, "HIDCONTROL"}, {0x0013, "HIDINTERRUPT"}, {0x0017, "AVCTP"},        {0x0019, "AVDTP"},
    {0x001B, "AVRCPBW"},    {0x0059, "HCI"},          {0x0060, "RFCOMMSERIAL"}, {0x5401, "NOKIA"},
};

// The position in the table is the state's value, so the order of names must follow the state
// constants. State 5 gives OPEN, while 7 and above give UNKNOWN instead of reading past the end.
const char *state_name(uint32_t state)
{
    static const char *const names[] = {"IDLE",     "CLOSED", "W4_L2CAP_CONNECT_RSP",   "CONFIG",
                                        "RECONFIG", "OPEN",   "W4_L2CAP_DISCONNECT_RSP"};
    return state < sizeof names / sizeof names[0] ? names[state] : "UNKNOWN";
}

const char *policy_name(uint32_t policy)
{
    static const char *const names[] = {"Low Latency", "Controlled Load", "Best Effort"};
    // The bound is written out and must follow the size of the table. An unlisted policy prints as
    // nothing, and the rest of the dump line is kept.
    return policy < 3 ? names[policy] : "";
}

const char *connect_result(uint16_t result)
{
    switch (result) {
    case 0:
        return "OK";
    case 1:
        return "PENDING";
    case 2:
        return "ERROR (PSM NOT SUPPORTED)";
    case 3:
        return "ERROR (SECURITY BLOCK)";
    case 4:
        return "ERROR (NO RESOURCES AVAILABLE)";
    default:
        return "ERROR";
    }
}

#define TRACE(...) OZL_LOG_COLOR(BT_L2CAP, SUP_LOG_INFO, kTraceColour, __VA_ARGS__)
#define DUMP(...) AZURN_LOG_WHOLE(rt_post, SUP_LOG_INFO, AZURN_LOG_RED, __VA_ARGS__)

} // namespace

extern "C" {

// Callers test for null and print the PSM in hexadecimal instead: 0x0003 shows as RFCOMM, 0x1001
// as 1001.
const char *BtL_Log_PSMName(uint16_t psm)
{
    for (const PsmName &p : kPsmNames)
        if (p.psm == psm)
            return p.name;
    return nullptr;
}

// The meaning of a, b and c depends on the code: a is the PSM in a connection request but a CID in
// its response. Fields a command doesn't use are ignored, so several commands print only direction
// and identifier.
void BtL_Log_Signaling(uint32_t direction, uint8_t code, uint16_t a, uint16_t b, uint16_t c,
                       uint8_t identifier)
{
    const char *dir = direction != 0 ? "TX" : "RX";
    const unsigned id = identifier;
    switch (code) {
    case 0x01:
        TRACE("L2CAP %s [%.2X] %s", dir, id, "COMMAND_REJECT");
        break;
    case 0x02:
        if (const char *name = BtL_Log_PSMName(a))
            TRACE("L2CAP %s [%.2X] PSM: %s SOURCE CID: 0x%X: CONNECTION_REQUEST", dir, id, name, b);
        else
            TRACE("L2CAP %s [%.2X] PSM: %X SOURCE CID: 0x%X: CONNECTION_REQUEST", dir, id, a, b);
        break;
    case 0x03:
        TRACE("L2CAP %s [%.2X] DEST CID: 0x%X SOURCE CID: 0x%X %s: CONNECTION_RESPONSE", dir, id, a,
              b, connect_result(c));
        break;
    case 0x04:
        TRACE("L2CAP %s [%.2X] DEST CID: 0x%X CFlag: %d: CONFIGURE_REQUEST", dir, id, a, b);
        break;
    case 0x05:
        // Only the low byte of c decides the outcome: 0x0001 prints NEG, while 0x0100 prints OK.
        TRACE("L2CAP %s [%.2X] SOURCE CID: 0x%X CFlag: %d %s: CONFIGURE_RESPONSE", dir, id, a, b,
              (c & 0xFF) != 0 ? "NEG" : "OK");
        break;
    case 0x06:
        TRACE("L2CAP %s [%.2X] DEST CID: 0x%X SOURCE CID: 0x%X: DISCONNECTION_REQUEST", dir, id, a,
              b);
        break;
    case 0x07:
        TRACE("L2CAP %s [%.2X] DEST CID: 0x%X SOURCE CID: 0x%X: DISCONNECTION_RESPONSE", dir, id, a,
              b);
        break;
    case 0x08:
        TRACE("L2CAP %s [%.2X] %s", dir, id, "ECHO_REQUEST");
        break;
    case 0x09:
        TRACE("L2CAP %s [%.2X] %s", dir, id, "ECHO_RESPONSE");
        break;
    case 0x0A:
        TRACE("L2CAP %s [%.2X] %s", dir, id, "INFORMATION_REQUEST");
        break;
    case 0x0B:
        TRACE("L2CAP %s [%.2X] %s", dir, id, "INFORMATION_RESPONSE");
        break;
    case 0x0C:
        TRACE("L2CAP %s [%.2X] PSM: 0x%X SOURCE CID: 0x%X CTRLR ID: 0x%X: CREATECHANNEL_REQUEST",
              dir, id, a, b, c);
        break;
    case 0x0D:
        TRACE("L2CAP %s [%.2X] DEST CID: 0x%X SOURCE CID: 0x%X Res: 0x%X: CREATECHANNEL_RESPONSE",
              dir, id, a, b, c);
        break;
    case 0x0E:
        // The controller id is the low byte of b; the high byte is masked off.
        TRACE("L2CAP %s [%.2X] INIT CID: 0x%X DEST CTRLR ID: 0x%X: MOVECHANNEL_REQUEST", dir, id, a,
              b & 0xFFu);
        break;
    case 0x0F:
        TRACE("L2CAP %s [%.2X] INIT CID: 0x%X Res: 0x%X: MOVECHANNEL_RESPONSE", dir, id, a, b);
        break;
    case 0x10:
        TRACE("L2CAP %s [%.2X] INIT CID: 0x%X Res: 0x%X: MOVECHANNEL_CONFIRM", dir, id, a, b);
        break;
    case 0x11:
        TRACE("L2CAP %s [%.2X] INIT CID: 0x%X: MOVECHANNEL_CONFIRM_RESPONSE", dir, id, a);
        break;
    // Unknown codes are still traced, with the code in hexadecimal.
    default:
        TRACE("L2CAP %s [%.2X] <<unknown sig>> [%X]", dir, id, static_cast<unsigned>(code));
        break;
    }
}

void BtL_Log_Control(uint32_t direction, uint16_t cid, uint16_t control)
{
    const char *dir = direction != 0 ? "TX" : "RX";
    // ReqSeq and F sit in the same bits in both frame kinds, so they are extracted before bit 0
    // selects the layout.
    const unsigned reqSeq = (control >> 8) & 0x3F;
    const unsigned f = (control >> 7) & 1;
    if ((control & 1) != 0) {
        static const char *const functions[] = {"RR", "REJ", "RNR", "SREJ"};
        // For example, 0x0505 has bit 0 set, function bits 1 and 5 in the upper byte, so it prints
        // as REJ with ReqSeq 5, F 0 and P 0.
        TRACE("L2CAP %s : CID %X S-FRAME Control:%X FUN:%s ReqSeq:%d F:%d P:%d", dir, cid, control,
              functions[(control >> 2) & 3], reqSeq, f, (control >> 4) & 1);
    } else {
        static const char *const sars[] = {"U", "S", "E", "C"};
        // The control field is 16 bits wide, so the shift by 14 leaves 0 to 3 and needs no mask to
        // index the table. For example, 0x430A prints as SAR S, ReqSeq 3, F 0 and TxSeq 5.
        TRACE("L2CAP %s : CID %X I-FRAME Control:%X SAR:%s ReqSeq:%d F:%d TxSeq:%d", dir, cid,
              control, sars[control >> 14], reqSeq, f, (control >> 1) & 0x3F);
    }
}

void BtL_Log_ChDump(uint16_t psm, uint16_t localCid, uint16_t remoteCid, uint16_t inMtu,
                    uint16_t outMtu, uint32_t state)
{
    if (const char *name = BtL_Log_PSMName(psm))
        TRACE("L2CAP CH : %s | LocCID: 0x%X | RemCID: 0x%X | InMTU: %d | OutMTU: %d | State: %s",
              name, localCid, remoteCid, inMtu, outMtu, state_name(state));
    else
        TRACE("L2CAP CH : %X | LocCID: 0x%X | RemCID: 0x%X | InMTU: %d | OutMTU: %d | State: %s",
              psm, localCid, remoteCid, inMtu, outMtu, state_name(state));
}

void BtL_DumpChannelConfig(uint8_t channel)
{
    if (channel >= BTL_MAX_CO_CH)
        return;
    const BTL_COCH &ch = BtLCOCh[channel];
    // Free is judged by the missing connection, not by the state. A channel still waiting for its
    // link is therefore reported as free too.
    if (ch.Conn == nullptr) {
        DUMP("Idx %2d  is free", channel);
        return;
    }
    char name[kName] = "";
    if (const BTH_USER_POLICY *users = BtH_UserPolicy())
        users->deviceName(ch.UserHandle, name, sizeof name);
    // Ends the string even if the lookup filled the whole buffer. Without a policy table the name
    // stays empty.
    name[kName - 1] = '\0';
    char line[kLine];
    const uint8_t *a = ch.bdAddr;
    // The address is stored lowest byte first and printed in reverse: stored bytes 01 02 03 04 05
    // 06 appear as 06:05:04:03:02:01. An overlong line is cut to the buffer.
    snprintf(line, sizeof line,
             "Idx %2d  PSM 0x%04x  LCID %2x  DCID %2x  %02x:%02x:%02x:%02x:%02x:%02x  %s", channel,
             ch.psm, ch.localCid, ch.remoteCid, a[5], a[4], a[3], a[2], a[1], a[0], name);
    // The text goes through a %s format because a device name may itself contain a percent sign.
    DUMP("%s", line);
    DUMP("InMTU %4d  OutMTU %4d  TxPolicy %s  FCS %d  Mode %d", ch.locCfg.mtu, ch.remCfg.mtu,
         policy_name(ch.TxPolicy), ch.locCfg.fcs, ch.locRfc.mode);
    // The window, retransmission and MPS lines are printed only for a non-zero mode.
    if (ch.locRfc.mode == 0)
        return;
    DUMP("Loc : TxWin %2d  MaxTR %2d  RetrTO %5d  MonitTO %5d  MPS %d", ch.locRfc.txWindow,
         ch.locRfc.maxTransmit, ch.locRfc.retransTO, ch.locRfc.monitorTO, ch.locRfc.mps);
    DUMP("Rem : TxWin %2d  MaxTR %2d  RetrTO %5d  MonitTO %5d  MPS %d", ch.remRfc.txWindow,
         ch.remRfc.maxTransmit, ch.remRfc.retransTO, ch.remRfc.monitorTO, ch.remRfc.mps);
}

void BtL_ShowStructs(void)
{
    DUMP("_____________ L2CAP show structs ______________");
    DUMP("____");
    for (uint8_t i = 0; i < BTL_MAX_CO_CH; ++i) {
        BtL_DumpChannelConfig(i);
        // The separator goes only between channels; the last one is followed by the closing rule.
        if (i + 1u < BTL_MAX_CO_CH)
            DUMP("____");
    }
    DUMP("_______________________________________________");
}

void BtL_RT_ChDump(uint8_t channel)
{
    // Checked here as well as in BtL_DumpChannelConfig, because the record is read for the summary
    // line before that function is called.
    if (channel >= BTL_MAX_CO_CH)
        return;
    const BTL_COCH &ch = BtLCOCh[channel];
    // The summary shows the state even for a channel with no connection, for which the dump below
    // says only that it is free.
    BtL_Log_ChDump(ch.psm, ch.localCid, ch.remoteCid, ch.locCfg.mtu, ch.remCfg.mtu, ch.state);
    BtL_DumpChannelConfig(channel);
}

} // extern "C"
