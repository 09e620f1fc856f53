// The share of the controller's ACL buffers each link may hold at once.
#include "bt_hci_acl.h"
#include "bt_l2cap.h"

namespace
{

// The share of a link without priority is raised until its packets can carry this many bytes.
constexpr uint32_t kFloorBytes = 1021; // one whole L2CAP frame of the default MTU

struct Sharers {
    uint32_t count = 0;
    uint32_t priority = 0;
};

// The controller context of a live link; an AMP link counts against the one controller.
const BtH_HC_CTX *context(const BTL_CONN &c)
{
    if (c.LPConn == nullptr || c.LPConn == BTL_CONN_PLACEHOLDER)
        return nullptr;
    if (c.type != BTH_CTRLR_TYPE_BREDR && c.type != BTH_CTRLR_TYPE_LE)
        return &BtHHost.BtHHC;
    return Bth_GetHostInterface(c.LPConn);
}

bool is_sharer(const BTL_CONN &c, const BtH_HC_CTX &hc)
{
    return c.type == BTH_CTRLR_TYPE_BREDR || (c.type == BTH_CTRLR_TYPE_LE && hc.lePktLength != 0);
}

// A priority link gets the given percentage, rounded down; another link gets 20 percent, rounded
// up, then enough packets for one whole frame. With 8 buffers of 339 bytes, 20 percent gives 2
// packets, or 678 bytes, so the quota becomes 1021 / 339 + 1 = 4.
uint16_t share(const BTL_CONN &c, const BtH_HC_CTX &hc, uint32_t percent)
{
    const uint32_t total = hc.aclTotalPkts;
    if (c.priority == 1)
        return static_cast<uint16_t>(total * percent / 100);
    uint32_t quota = (total * 20 + 99) / 100;
    if (hc.aclPktLength != 0 && quota * hc.aclPktLength < kFloorBytes)
        quota = kFloorBytes / hc.aclPktLength + 1;
    return static_cast<uint16_t>(quota);
}

uint16_t quota(const BTL_CONN &c, const BtH_HC_CTX &hc, const Sharers &s)
{
    // Nothing is divided when no counted link has priority, or when the only counted link is the
    // priority one.
    const bool alone = s.priority == 0 || (s.count == 1 && s.priority == 1);
    switch (c.type) {
    case BTH_CTRLR_TYPE_BREDR:
        return alone ? hc.aclTotalPkts : share(c, hc, s.priority == 1 ? 80 : 50);
    case BTH_CTRLR_TYPE_LE:
        if (hc.lePktLength != 0)
            return hc.leTotalPkts;
        return s.priority == 0 ? hc.aclTotalPkts : share(c, hc, 20);
    default:
        return hc.aclTotalPkts;
    }
}

} // namespace

extern "C" void BtL_ComputeAclShares(void)
{
    // The counts must be complete before the first quota is worked out, hence two passes. Each
    // link's mutex is held only for its own visit, so the second pass looks up the controller
    // again: the link may have gone in between, and its MaxTxPackets is then left as it was.
    Sharers s;
    for (BTL_CONN &c : BtLConn) {
        sup_mutex_lock(&c.mutex);
        const BtH_HC_CTX *hc = context(c);
        if (hc != nullptr && is_sharer(c, *hc)) {
            ++s.count;
            s.priority += c.priority == 1 ? 1 : 0;
        }
        sup_mutex_unlock(&c.mutex);
    }
    for (BTL_CONN &c : BtLConn) {
        sup_mutex_lock(&c.mutex);
        const BtH_HC_CTX *hc = context(c);
        if (hc != nullptr)
            c.MaxTxPackets = quota(c, *hc, s);
        sup_mutex_unlock(&c.mutex);
    }
}
