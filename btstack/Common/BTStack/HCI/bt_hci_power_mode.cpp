// Power mode of ACL links: sniff asked and left, and the default result that tells the
// connection manager and the user management.
#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_acl_field.h"
#include "bt_hci_cmd.h"
#include "bt_hci_core.h"
#include "bt_hci_interface.h"
#include "bt_hci_link_settings.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_sniff.h"
#include "btk_buf.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

constexpr uint8_t kModeActive = 0;
constexpr uint8_t kModeSniff = 2;

// Writes little-endian, the byte order of HCI parameters, whatever the processor's own order.
void power_put16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// The command that asks for the mode, or null when the link cannot take it (logged).
BLM_BUF *mode_command(const BtHConnRec &c, uint8_t mode, uint16_t interval, uint16_t *opcode)
{
    // Active can be asked for only from sniff. A link already active, or in another recorded mode,
    // is refused and the opcode stays untouched.
    if (mode == kModeActive) {
        if (c.mode != kModeSniff) {
            OZL_LOG(BT_HCI, SUP_LOG_ERR, "these modes are not supported 1");
            return nullptr;
        }
        BLM_BUF *buf = BtK_Buf_AllocEx(2, BTH_CMD_HEADER);
        // A failed allocation ends in the same null as a refusal, so the caller handles both alike
        // and sends nothing.
        if (buf != nullptr) {
            power_put16(buf->b_datap, c.ConnHnd);
            buf->b_datalen = 2;
        }
        *opcode = BTH_OC_EXIT_SNIFF_MODE;
        return buf;
    }
    if (mode != kModeSniff) {
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "these modes are not supported");
        return nullptr;
    }
    // Sniff is entered only from active, and only when the link's allowed policy has the sniff
    // bit.
    if (c.mode != kModeActive || (c.policyAllowed & BTH_POLICY_SNIFF) == 0) {
        OZL_LOG(BT_HCI, SUP_LOG_INFO, "sniff mode not supported, or cmd disallowed");
        return nullptr;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "sniff mode requested");
    BLM_BUF *buf = BtK_Buf_AllocEx(10, BTH_CMD_HEADER);
    if (buf != nullptr) {
        // Sniff intervals are even numbers of slots.
        const uint16_t max =
            interval == 0xFFFF ? BtHSniffParams.maxInterval : static_cast<uint16_t>(interval & ~1u);
        // Handle, longest interval, shortest interval, attempt, timeout: five 16-bit values, 10
        // bytes. An asked interval of 401 slots goes out as 400; 0xFFFF takes the configured
        // maximum as it is.
        power_put16(buf->b_datap, c.ConnHnd);
        power_put16(buf->b_datap + 2, max);
        power_put16(buf->b_datap + 4, BtHSniffParams.minInterval);
        power_put16(buf->b_datap + 6, BtHSniffParams.attempt);
        power_put16(buf->b_datap + 8, BtHSniffParams.timeout);
        buf->b_datalen = 10;
    }
    *opcode = BTH_OC_SNIFF_MODE;
    return buf;
}

uint32_t event_of(uint8_t mode)
{
    // The position is the HCI mode number, so mode 2 gives the sniff event; 4 and above fall to
    // the error event.
    static const uint32_t events[] = {MBT_MODE_CMODE_ACTIVE, MBT_MODE_CMODE_HOLD,
                                      MBT_MODE_CMODE_SNIFF, MBT_MODE_CMODE_PARK};
    return mode < 4 ? events[mode] : MBT_MODE_CMODE_ERROR;
}

void report(const uint8_t *address, uint32_t event)
{
    // The connection manager is called under the kernel mutex, and the notification goes out once
    // it is released.
    sup_k7mutex_lock();
    BtK_CM_BBConnModeCb(address, event);
    sup_k7mutex_unlock();
    BtH_Notify(event, address, 0xFFFF);
}

} // namespace

extern "C" {

// Checks the link and builds the command under the lock, then sends it after release. When the
// command cannot be built, a given cb is called before the return with success 0 and the link's
// present mode; without an ACL link it is not called.
void BtH_Set_ConnMode(BtH_ConnModeCb cb, const uint8_t *address, uint8_t mode, uint16_t interval)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return;
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    if (c == nullptr) {
        BtH_Unlock();
        OZL_LOG(BT_HCI, SUP_LOG_ERR, "bad link idx");
        return;
    }
    uint16_t opcode = 0;
    BLM_BUF *buf = mode_command(*c, mode, interval, &opcode);
    if (buf != nullptr) {
        // Stored before the command leaves, so that a quick answer from the controller already
        // finds the callback and the pending flag.
        c->connModeCb = cb != nullptr ? cb : BtH_Set_ConnModeDefault_Cb;
        c->modeChangePending = 1;
    }
    // Copied while locked, since the record may change or be freed after the unlock.
    const uint8_t current = c->mode;
    const uint16_t currentInterval = c->sniffInterval;
    BtH_Unlock();
    if (buf != nullptr) {
        BtH_Tx_CmdBREDR(opcode, buf);
        return;
    }
    if (cb != nullptr)
        cb(0, address, current, currentInterval);
}

void BtH_Set_ConnModeDefault_Cb(uint32_t success, const uint8_t *address, uint8_t mode, uint16_t)
{
    if (success == 0) {
        report(address, MBT_MODE_CMODE_ERROR);
        return;
    }
    const uint32_t event = event_of(mode);
    // A mode above 3 is notified as an error, but the connection manager is not told of it.
    if (!AZURN_CHECK(event != MBT_MODE_CMODE_ERROR, "FALSE")) {
        BtH_Notify(MBT_MODE_CMODE_ERROR, address, 0xFFFF);
        return;
    }
    report(address, event);
    if (mode != kModeActive)
        return;
    // Back to active: sniff leaves the policy until the link is idle again.
    BtH_Lock();
    BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL);
    const bool managed = c != nullptr && c->sniffManagement != 0;
    uint16_t policy = 0;
    if (managed) {
        const uint16_t base =
            c->policyWritten == BTH_POLICY_NONE_WRITTEN ? c->policyAllowed : c->policyWritten;
        // Starts from the last policy written, or from the allowed one if none was, so the other
        // policy bits are kept. The value is copied out and sent after the unlock.
        c->policyWritten = static_cast<uint16_t>(base & ~BTH_POLICY_SNIFF);
        policy = c->policyWritten;
    }
    BtH_Unlock();
    if (managed)
        BtH_LC_ChangeLinkPolicy(address, policy);
}

uint16_t BtH_Check_ConnMode(const uint8_t *address)
{
    const uint8_t mode = BtH_AclField<uint8_t>(address, &BtHConnRec::mode, 0xFF);
    // Widens the byte-sized fallback, so callers test for 0xFFFF as they do with
    // BtH_Get_SniffInterval.
    return mode == 0xFF ? 0xFFFF : mode;
}

uint8_t BtH_Read_ModeunderChange(const uint8_t *address)
{
    return BtH_AclField<uint8_t>(address, &BtHConnRec::modeChangePending, 0);
}

uint16_t BtH_Get_SniffInterval(const uint8_t *address)
{
    return BtH_AclField<uint16_t>(address, &BtHConnRec::sniffInterval, 0xFFFF);
}
}
