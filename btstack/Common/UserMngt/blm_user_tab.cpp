// The user table: handles, store indexes and RAM slots of the users, built from the store.
#include "blm_user.h"

#include "azurn_assert.h"
#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_fmgt.h"
#include "blm_job.h"
#include "blm_user_lock.h"
#include "blt_pum.h"
#include "bt_hci_link_cmds.h"
#include "bt_hci_scan.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// A record shorter than USER_FLASH_RECORD_SIZE gives null, so walk_store neither visits nor
// deletes it. The pointer aims into the object itself and must not be used once the handle is
// closed.
const BLM_USER_FLASH_RECORD *record_of(OBJ_HANDLE h)
{
    return blm_obj_header(h)->size >= USER_FLASH_RECORD_SIZE
               ? static_cast<const BLM_USER_FLASH_RECORD *>(h)
               : nullptr;
}

// BLM_USER_INVALID_HANDLE fails this test like every other handle past the table, so one
// comparison covers both.
bool valid_handle(uint16_t handle)
{
    return handle < BLM_USER_MAX_DEVICES;
}

// The special marks in flashIndex lie outside the record numbers 0 to 4, so a user that is merely
// marked as not authenticated does not count as stored.
bool stored(const BLM_USER_TAB_ITEM &item)
{
    return item.flashIndex < BLT_PUM_MAXPAIREDDEVICES;
}

// A record of the store that the table can take: number and rank in range.
bool in_range(const BLM_USER_FLASH_RECORD &r)
{
    return AZURN_CHECK(r.header.number < BLT_PUM_MAXPAIREDDEVICES,
                       "userObj->obj.number < BLT_PUM_MAXPAIREDDEVICES") &&
           AZURN_CHECK(r.userHandle < BLM_USER_MAX_DEVICES, "userObj->Rank < BLM_USER_MAX_DEVICES");
}

// Both indexes must already be range-checked and the entry must be free: nothing is tested here,
// and a second call for the same rank would count the user twice.
void take(uint16_t rank, const BLM_USER_FLASH_RECORD &r)
{
    BLM_USER_TAB_ITEM &item = BLM_USER_Tab.item[rank];
    item.flashIndex = static_cast<uint16_t>(r.header.number);
    memcpy(item.bdAddr, r.address, sizeof item.bdAddr);
    BLM_USER_Tab.countFlash++;
}

// Walks the stored records; visit(record) answers whether the record goes (with its phone
// object) once the walk has moved on.
template <typename Visit> void walk_store(Visit visit)
{
    for (OBJ_HANDLE h = user_find_first(BLM_OBJ_MODE_READ); h != nullptr;) {
        // The successor is looked up while h is still open and its record still exists; after the
        // deletion below there would be nothing to step on from.
        OBJ_HANDLE next = user_find_next(h, BLM_OBJ_MODE_READ);
        const BLM_USER_FLASH_RECORD *r = record_of(h);
        // The number is copied out because r points into the object that obj_close releases before
        // the deletion needs it.
        const uint32_t number = r != nullptr ? r->header.number : 0;
        const bool drop = r != nullptr && visit(*r);
        obj_close(h);
        if (drop)
            user_delete_UserAndPhoneObject(number);
        h = next;
    }
}

// Job form of ME_BT_CM_DeleteUserPass: the argument is no pointer to data but the user handle
// itself, packed by BLM_USER_DeleteUser.
void ME_BT_CM_DeleteUserPass_Job(void *argument)
{
    ME_BT_CM_DeleteUserPass(static_cast<uint16_t>(reinterpret_cast<uintptr_t>(argument)));
}

} // namespace

extern "C" {

// Filled before any call arrives, because a zeroed entry would read as a user stored in record 0.
// With the marks in place, lookups made before BLM_USER_CreateTab find no bonded user.
BLM_USER_TAB BLM_USER_Tab = [] {
    BLM_USER_TAB t{};
    for (uint16_t h = 0; h < BLM_USER_MAX_DEVICES; ++h) {
        t.item[h].flashIndex = BLM_USER_NOT_STORED;
        t.item[h].ramIndex = BLM_USER_NOT_STORED;
        t.nodes[h].handle = h;
    }
    return t;
}();

// Rebuilds everything from the store, dropping RAM slots and the connection order too, so it suits
// the start and not a running session; BLM_USER_UpdateTabFlash refreshes the store side alone.
void BLM_USER_CreateTab(void)
{
    BLM_USER_LockGuard guard;
    BLM_USER_Tab.countFlash = BLM_USER_Tab.countRam = 0;
    for (uint16_t h = 0; h < BLM_USER_MAX_DEVICES; ++h) {
        BLM_USER_Tab.item[h] = {BLM_USER_NOT_STORED, BLM_USER_NOT_STORED, 0, {}};
        BLM_USER_Tab.nodes[h] = {h, 0, nullptr, nullptr};
    }
    BLM_USER_Tab.head = BLM_USER_Tab.tail = nullptr;
    walk_store([](const BLM_USER_FLASH_RECORD &r) {
        // Such a record cannot be indexed here, for example rank 9 in a table of 8. It is deleted
        // together with the user's folders, whereas BLM_USER_UpdateTabFlash leaves an out-of-range
        // record in the store.
        if (r.header.number >= BLT_PUM_MAXPAIREDDEVICES || r.userHandle >= BLM_USER_MAX_DEVICES) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "Config has changed: deleting user %d flashIndex %d",
                    r.userHandle, r.header.number);
            BLM_FMGT_DeleteUserFolders(r.userHandle);
            return true;
        }
        // Two records claim the same handle: the first one met in the walk keeps it and the later
        // one is deleted.
        if (stored(BLM_USER_Tab.item[r.userHandle])) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "BLM_USER_CreateTab: duplicate object");
            return true;
        }
        take(r.userHandle, r);
        // The connection counter is the record's word at 500.
        BLM_USER_InsertConnectionCounter(r.userHandle, r.userWord);
        return false;
    });
}

// Re-reads the store while RAM slots, deletion flags and connection order stay as they are. Every
// store index is reset first, so a user whose record has gone loses its index.
void BLM_USER_UpdateTabFlash(void)
{
    BLM_USER_LockGuard guard;
    for (BLM_USER_TAB_ITEM &item : BLM_USER_Tab.item) {
        // An entry with a RAM slot keeps its address, since the user is still in use even if no
        // record backs it.
        if (item.ramIndex >= BLT_PUM_RAM_SLOTS)
            memset(item.bdAddr, 0, sizeof item.bdAddr);
        item.flashIndex = BLM_USER_NOT_STORED;
    }
    BLM_USER_Tab.countFlash = 0;
    walk_store([](const BLM_USER_FLASH_RECORD &r) {
        if (!in_range(r))
            return false;
        if (!AZURN_CHECK(!stored(BLM_USER_Tab.item[r.userHandle]),
                         "BLM_USER_Tab.item[userObj->Rank].flashIndex == MAX_UINT16")) {
            OZL_LOG(BT_USERMNGT, SUP_LOG_WARN, "BLM_USER_CreateTab: duplicate object");
            return true;
        }
        take(r.userHandle, r);
        return false;
    });
    // Second pass, for users in RAM that the walk found no record for: if their device has a link,
    // they get the not-authenticated mark back, which the reset above erased.
    for (uint16_t h = 0; h < BLM_USER_MAX_DEVICES; ++h) {
        BLM_USER_TAB_ITEM &item = BLM_USER_Tab.item[h];
        if (item.flashIndex != BLM_USER_NOT_STORED || item.ramIndex >= BLT_PUM_RAM_SLOTS)
            continue;
        const uint8_t *address = BLM_USER_Get_BDAddr(h);
        if (address != nullptr && BtH_CheckConn(address) != 0) {
            item.flashIndex = BLM_USER_NOT_AUTHENTICATED;
            memcpy(item.bdAddr, address, sizeof item.bdAddr);
        }
    }
}

void BLM_USER_UpdateNonAuthentifiedFlashIndex(uint16_t userHandle)
{
    if (!AZURN_CHECK(valid_handle(userHandle), "userHandle < BLM_USER_MAX_DEVICES"))
        return;
    BLM_USER_LockGuard guard;
    BLM_USER_Tab.item[userHandle].flashIndex = BLM_USER_NOT_AUTHENTICATED;
}

// Finds the handle for an address: a stored record with that address wins, so a known device gets
// its old handle back. Otherwise the lowest free handle is returned, or BLM_USER_INVALID_HANDLE
// when the table is full. Nothing is reserved: the entry stays free until another call fills it.
uint16_t BLM_USER_AssignHandle(const uint8_t *bdAddr)
{
    uint16_t handle = BLM_USER_INVALID_HANDLE;
    if (bdAddr != nullptr)
        walk_store([&handle, bdAddr](const BLM_USER_FLASH_RECORD &r) {
            // The walk cannot be cut short, so once a handle is found the remaining records are
            // passed over by this first test.
            if (handle == BLM_USER_INVALID_HANDLE && in_range(r) &&
                memcmp(r.address, bdAddr, 6) == 0)
                handle = r.userHandle;
            return false;
        });
    if (handle == BLM_USER_INVALID_HANDLE) {
        BLM_USER_LockGuard guard;
        for (uint16_t h = 0; h < BLM_USER_MAX_DEVICES && handle == BLM_USER_INVALID_HANDLE; ++h) {
            const BLM_USER_TAB_ITEM &item = BLM_USER_Tab.item[h];
            // An entry whose deletion is pending is not free even without a RAM slot and record;
            // handing it out would let the deletion hit the new user.
            if (item.ramIndex == BLM_USER_NOT_STORED && !stored(item) && item.toDelete == 0)
                handle = h;
        }
    }
    OZL_LOG(BT_USERMNGT, SUP_LOG_INFO, "BLM_USER_AssignHandle %d", handle);
    return handle;
}

uint16_t BLM_USER_GetRamIndex(uint16_t userHandle)
{
    BLM_USER_LockGuard guard;
    return valid_handle(userHandle) ? BLM_USER_Tab.item[userHandle].ramIndex
                                    : BLM_USER_INVALID_HANDLE;
}

uint16_t BLM_USER_GetFlashIndex(uint16_t userHandle)
{
    BLM_USER_LockGuard guard;
    return valid_handle(userHandle) ? BLM_USER_Tab.item[userHandle].flashIndex
                                    : BLM_USER_INVALID_HANDLE;
}

// Translates the handle into a record number at the moment of the call, so the table must still
// hold the user's store index.
void user_delete(uint16_t userHandle)
{
    OZL_LOG(BT_OBJMNGT, SUP_LOG_DEBUG, "user_delete : %d", userHandle);
    if (userHandle == BLM_USER_INVALID_HANDLE)
        return;
    user_delete_UserAndPhoneObject(BLM_USER_GetFlashIndex(userHandle));
}

uint16_t BLM_USER_GetCountFlash(void)
{
    BLM_USER_LockGuard guard;
    return BLM_USER_Tab.countFlash;
}

uint16_t BLM_USER_GetCountRam(void)
{
    BLM_USER_LockGuard guard;
    return BLM_USER_Tab.countRam;
}

uint32_t BLM_USER_IsBonded(uint16_t userHandle)
{
    return BLM_USER_GetFlashIndex(userHandle) < BLT_PUM_MAXPAIREDDEVICES ? 1 : 0;
}

uint16_t BLM_USER_GetUserHandle(const BLM_USER_FLASH_RECORD *record)
{
    return record != nullptr && record->userHandle < BLM_USER_MAX_DEVICES ? record->userHandle
                                                                          : BLM_USER_INVALID_HANDLE;
}

uint16_t BLM_USER_GetUserFromBDAdd(const uint8_t *address)
{
    // Unused entries hold a zero address, so a zero address would match the first of them and pass
    // for a user.
    if (address == nullptr || BLT_PUM_IsZeroAddress(address))
        return BLM_USER_INVALID_HANDLE;
    BLM_USER_LockGuard guard;
    for (uint16_t h = 0; h < BLM_USER_MAX_DEVICES; ++h)
        if (memcmp(BLM_USER_Tab.item[h].bdAddr, address, sizeof BLM_USER_Tab.item[h].bdAddr) == 0)
            return h;
    return BLM_USER_INVALID_HANDLE;
}

// Meant for real record numbers: the not-stored mark is shared by many entries and would simply
// match the first of them.
uint16_t BLM_USER_GetUserHandleFromFlashIndex(uint16_t index)
{
    BLM_USER_LockGuard guard;
    for (uint16_t h = 0; h < BLM_USER_MAX_DEVICES; ++h)
        if (BLM_USER_Tab.item[h].flashIndex == index)
            return h;
    return BLM_USER_INVALID_HANDLE;
}

// Cyclic search for the next bonded user. With 8 handles and a start at 6, it tries 7, 0, 1 and so
// on up to 5, and 6 itself last, so a sole bonded user is its own successor.
uint16_t BLM_USER_GetNextRegDev(uint16_t userHandle)
{
    if (!valid_handle(userHandle))
        return BLM_USER_INVALID_HANDLE;
    for (uint16_t step = 1; step <= BLM_USER_MAX_DEVICES; ++step) {
        const uint16_t h = static_cast<uint16_t>((userHandle + step) % BLM_USER_MAX_DEVICES);
        if (BLM_USER_IsBonded(h))
            return h;
    }
    return BLM_USER_INVALID_HANDLE;
}

// Returns 1 once the deletion is queued, not done: the record goes later in the job, while the
// connection counter is freed at once. A user without a stored record gives 0 and queues nothing.
uint32_t BLM_USER_DeleteUser(uint16_t userHandle)
{
    BLM_USER_LockGuard guard;
    if (!valid_handle(userHandle) || !stored(BLM_USER_Tab.item[userHandle]))
        return 0;
    BLM_Job_AddJob(ME_BT_CM_DeleteUserPass_Job,
                   reinterpret_cast<void *>(static_cast<uintptr_t>(userHandle)), 0);
    BLM_USER_FreeConnectionCounter(userHandle);
    return 1;
}

void ME_BT_CM_DeleteUserPass(uint16_t userHandle)
{
    // Discovery mode is suspended around the deletion and resumed before the user manager is told.
    // The finish message is posted even when there was nothing to delete, so a waiting party still
    // gets its answer.
    BtH_DeactivateDiscMode();
    user_delete(userHandle);
    BtH_ReactivateDiscMode();
    sup_post_message(BPUM, MBPUM_CMD_FINISH_DELETING_USER, userHandle);
}

// While the flag is set, BLM_USER_AssignHandle does not hand out the entry, and an incoming
// connection from this user is rejected.
void BLM_USER_SetToDelete(uint16_t userHandle, uint8_t flag)
{
    if (!AZURN_CHECK(valid_handle(userHandle), "FALSE"))
        return;
    BLM_USER_LockGuard guard;
    BLM_USER_Tab.item[userHandle].toDelete = flag;
}

uint32_t BLM_USER_IsBeingDeleted(uint16_t userHandle)
{
    if (!AZURN_CHECK(valid_handle(userHandle), "FALSE"))
        return 0;
    BLM_USER_LockGuard guard;
    return BLM_USER_Tab.item[userHandle].toDelete;
}
}
