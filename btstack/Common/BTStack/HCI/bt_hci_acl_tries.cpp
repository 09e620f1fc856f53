#include "azurn_assert.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "bt_hci_conn.h"
#include "bt_hci_init.h"
#include "bt_hci_interface.h"
#include "ozl/sup_timer.h"

#include <string.h>

namespace
{

constexpr uint32_t kStop = 0x1000002;
constexpr uint64_t kRetryDelayMs = 30;

void free_entry(BtH_ACLTriesEntry &e)
{
    e.count = BTH_ACL_TRIES_FREE;
    memset(e.address, 0, sizeof e.address);
}

BtH_ACLTriesEntry *find(const uint8_t *address)
{
    for (BtH_ACLTriesEntry &e : BtHACLTriesTab)
        if (e.count != BTH_ACL_TRIES_FREE && memcmp(e.address, address, sizeof e.address) == 0)
            return &e;
    return nullptr;
}

BtH_ACLTriesEntry *take_free(const uint8_t *address)
{
    for (BtH_ACLTriesEntry &e : BtHACLTriesTab)
        if (e.count == BTH_ACL_TRIES_FREE) {
            e.count = 0;
            memcpy(e.address, address, sizeof e.address);
            return &e;
        }
    return nullptr;
}

uint32_t page_timeout(const uint8_t *address)
{
    if (!AZURN_CHECK(address != nullptr, "bdAddr != NULL"))
        return 0;
    BtH_ACLTriesEntry *e = find(address);
    if (e == nullptr)
        e = take_free(address);
    if (!AZURN_CHECK(e != nullptr, "free entry in BtHACLTriesTab"))
        return 0;
    if (e->count >= BtH_GetMaxACLRetries()) {
        free_entry(*e);
        return 0;
    }
    const auto index = static_cast<uint32_t>(e - BtHACLTriesTab);
    if (sup_set_timer(BtH_ACLTriesTimerCb, kRetryDelayMs, index, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_ERR, "setTimer failed %s:%d (%s)", __FILE_NAME__, __LINE__,
                __func__);
    return 1;
}

} // namespace

extern "C" {

BtH_ACLTriesEntry BtHACLTriesTab[6] = {{BTH_ACL_TRIES_FREE, {}}, {BTH_ACL_TRIES_FREE, {}},
                                       {BTH_ACL_TRIES_FREE, {}}, {BTH_ACL_TRIES_FREE, {}},
                                       {BTH_ACL_TRIES_FREE, {}}, {BTH_ACL_TRIES_FREE, {}}};

uint32_t BtH_ACLTries(uint32_t message, const uint8_t *address)
{
    if (message == MBT_ACL_CONN_ERROR_NOTFOUND)
        return page_timeout(address);
    if (!AZURN_CHECK(message == kStop, "BtH_ACLTries: unexpected message"))
        return 0;
    if (address == nullptr) {
        for (BtH_ACLTriesEntry &e : BtHACLTriesTab)
            free_entry(e);
    } else if (BtH_ACLTriesEntry *e = find(address)) {
        free_entry(*e);
    }
    return 1;
}

void BtH_ACLTriesTimerCb(uint32_t, uint32_t index)
{
    if (!AZURN_CHECK(index < BTH_MAX_CONN, "p<BTH_MAX_CONN"))
        return;
    BtH_ACLTriesEntry &e = BtHACLTriesTab[index];
    // A stop between the time-out and the retry freed the entry: nothing to retry.
    if (e.count == BTH_ACL_TRIES_FREE)
        return;
    e.count++;
    BtK_CM_BBConnReq(e.address);
}
}
