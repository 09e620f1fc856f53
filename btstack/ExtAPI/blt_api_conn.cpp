/*
 * Manages the connection table and moves its entries through their statuses. A server call
 * registers an RFCOMM service and leaves the entry waiting; a client call registers, opens a
 * channel and leaves the entry outgoing. The blocking interface is a layer over the callback one:
 * it passes BLT_compatAPI_notify as callback, sleeps on the entry's condition and reads the status
 * again after a wake-up. The close calls post the disconnection to BAPI instead of running it
 * themselves. Where both are needed, the K7 mutex is taken before an entry's lock. BLT_API_Init
 * has to run first, since it creates the locks.
 */
#include "blt_api.h"
#include "blt_api_conn_int.h"

#include "azurn_assert.h"
#include "azurn_init.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_user.h"
#include "blt_usermngt_servicediscovery.h"
#include "bt_rfcomm.h"
#include "ozl/sup_time.h"
#include "ozl/supervis.h"

#include <string.h>

namespace
{

// Applies to positive timeouts only: 5000 becomes 60000, while 0 and -1 pass through unchanged.
constexpr int32_t kMinConnectTimeoutMs = 60000;
constexpr uint32_t kCondTimedOut = 110;
constexpr uint8_t kSecLevel = 3, kInsecureLevel = 2;
constexpr uint32_t kAuthDefault = 0xFF, kAuthNone = 0;

// Keeps the locks from being initialised twice, and tells an early abort that there are no locks
// to take yet.
bool conn_initialised;

// Does no range check, so a handle from outside must pass BLT_API_CheckHandle first.
BLT_API_CONN &entry(int32_t h)
{
    return BLMAPIConnections[h];
}

// Returns the lowest matching handle. Each entry is locked only while it is tested, so the match
// may already be outdated when the caller uses it.
template <typename Matches> int32_t find_entry(Matches matches)
{
    for (int32_t h = 0; h < BLT_API_MAX_CONN; ++h) {
        BLT_API_CONN &c = entry(h);
        sup_mutex_lock(&c.lock);
        const bool found = matches(c);
        sup_mutex_unlock(&c.lock);
        if (found)
            return h;
    }
    return BLT_API_INVALID_CONNHANDLE;
}

bool valid_btr(uint16_t conn)
{
    return BTR_CONN_SESSION(conn) <= 1 && BTR_CONN_SLOT(conn) < BTR_MAX_DLCI;
}

// Frees a blocking call's entry unless an event made it keep-worthy meanwhile: with the K7
// mutex taken (lock order: K7, then entry lock) the status is read again; true when freed.
bool free_unless(int32_t h, uint32_t keep)
{
    // The caller must have let go of the entry's lock, because the K7 mutex comes first in the
    // order and BLT_API_FreeConn takes the entry lock itself.
    const bool k7 = BLT_API_K7Lock();
    sup_mutex_lock(&entry(h).lock);
    const bool keepIt = entry(h).status == keep;
    sup_mutex_unlock(&entry(h).lock);
    if (!keepIt)
        BLT_API_FreeConn(h);
    BLT_API_K7Unlock(k7);
    return !keepIt;
}

// The first interface's connect: waits for ready, aborted or the deadline.
uint32_t connect_blocking(int32_t h, int32_t timeoutMs, int32_t *handleOut)
{
    // A negative handle stands for a full table as well as for a refused registration or channel
    // open; all of them come back as BLT_API_NO_ENTRY.
    if (h < 0) {
        if (handleOut != nullptr)
            *handleOut = BLT_API_INVALID_CONNHANDLE;
        return BLT_API_NO_ENTRY;
    }
    if (timeoutMs >= 1 && timeoutMs < kMinConnectTimeoutMs) {
        OZL_LOG(
            rt_post, SUP_LOG_WARN,
            "%s:%d Connection timeout cannot be less than 60 seconds.Timeout will be 60 seconds",
            __FILE_NAME__, __LINE__);
        timeoutMs = kMinConnectTimeoutMs;
    }
    BLT_API_CONN &c = entry(h);
    sup_mutex_lock(&c.lock);
    uint32_t result;
    // The status is tested before the first wait, so a connection that became ready or was aborted
    // before the lock was taken is not missed.
    for (;;) {
        if (c.status == BLT_API_CNX_READY) {
            result = BLT_API_OK;
            break;
        }
        if (c.status == BLT_API_CNX_ABORTED) {
            result = BLT_API_FAILED;
            break;
        }
        // The status first: a connection that came up at the deadline is kept.
        if (BLT_API_WaitEvent(h, &timeoutMs) != 0 && c.status != BLT_API_CNX_READY) {
            // An entry still outgoing simply ran out of time; any other status here means the
            // attempt itself ended.
            result = c.status == BLT_API_CNX_OUTGOINGCNX ? BLT_API_TIMEOUT : BLT_API_FAILED;
            break;
        }
    }
    sup_mutex_unlock(&c.lock);
    // The lock was free for a moment, so the connection may have become ready since. free_unless
    // then keeps the entry and the failure turns into success.
    if (result != BLT_API_OK && !free_unless(h, BLT_API_CNX_READY))
        result = BLT_API_OK;
    if (handleOut != nullptr)
        *handleOut = result == BLT_API_OK ? h : BLT_API_INVALID_CONNHANDLE;
    return result;
}

// Aborts a waiting entry; the second interface's is freed before its callback.
void abort_waiting(int32_t h, bool takeGlobal)
{
    BLT_API_CONN &c = entry(h);
    sup_mutex_lock(&c.lock);
    if (c.status != BLT_API_CNX_WAITCNX) {
        sup_mutex_unlock(&c.lock);
        return;
    }
    c.status = BLT_API_CNX_ABORTED;
    // Callback and user data are copied under the lock, because after BLT_API_FreeConn another
    // call may claim the entry and overwrite them.
    const BLT_API_NOTIFY_CB cb = c.callback;
    void *data = c.userData;
    // The blocking interface's entry is not freed here: its waiter in BLT_API_WaitConnection must
    // still read the aborted status, and frees the entry itself.
    if (c.secondInterface == 0) {
        if (cb != nullptr)
            cb(h, BLT_API_CNX_ABORTED, data);
        sup_mutex_unlock(&c.lock);
        return;
    }
    sup_mutex_unlock(&c.lock);
    const bool k7 = takeGlobal && BLT_API_K7Lock();
    BLT_API_FreeConn(h);
    BLT_API_K7Unlock(k7);
    if (cb != nullptr)
        cb(h, BLT_API_CNX_ABORTED, data);
}

int32_t connect_address(const uint8_t *address, uint8_t channel, BLT_API_NOTIFY_CB callback,
                        void *userData, bool secure, const char *name)
{
    // A user that is unknown or known but not started is loaded first. Both callers have made sure
    // the K7 mutex is taken, and the nested connect leaves it to them.
    uint16_t user = BLM_USER_GetUserFromBDAdd(address);
    if (user == BLM_USER_INVALID_HANDLE || BLM_USER_IsStarted(user) == 0)
        user = BLM_USER_Load(address);
    if (user == BLM_USER_INVALID_HANDLE) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d %s: Invalid user handle, command dropped",
                __FILE_NAME__, __LINE__, name);
        return BLT_API_INVALID_CONNHANDLE;
    }
    return secure ? BLT_APIv2_Connect(user, channel, callback, userData)
                  : BLT_APIv2_InsecureConnectEx(user, channel, callback, userData);
}

} // namespace

extern "C" {

BLT_API_CONN BLMAPIConnections[BLT_API_MAX_CONN];
uint8_t BLT_API_ReservedHiddenSCN;

// Returns true only when this call took the mutex. The result must go to BLT_API_K7Unlock, so that
// a nested pair, such as the one in BLT_APIv2_ConnectEx under BLT_APIv2_BDADDR_Connect, does not
// release the mutex the outer call still needs.
bool BLT_API_K7Lock(void)
{
    if (sup_k7mutex_is_taken() != 0)
        return false;
    sup_k7mutex_lock();
    return true;
}

void BLT_API_K7Unlock(bool taken)
{
    if (taken)
        sup_k7mutex_unlock();
}

bool BLT_API_CheckHandle(int32_t handle)
{
    return AZURN_CHECK(handle >= 0 && handle < BLT_API_MAX_CONN, "cnx < BLT_API_MAX_CONN");
}

void BLT_API_Init(void)
{
    if (!conn_initialised) {
        for (BLT_API_CONN &c : BLMAPIConnections) {
            sup_mutex_init(&c.lock, 0);
            sup_cond_init(&c.cond, &c.lock);
            sup_mutex_init(&c.readLock, 0);
            sup_mutex_init(&c.writeLock, 0);
        }
        BLT_API_Query_Init();
        BLT_API_ReservedHiddenSCN = 0;
        conn_initialised = true;
    }
    // Runs on every call, unlike the block above: a repeated initialisation makes all four entries
    // free again but keeps their locks.
    for (BLT_API_CONN &c : BLMAPIConnections)
        c.status = BLT_API_CNX_FREE;
    BtS_RegisterHiddenChannel(&BLT_API_HiddenChannel);
}

// Claims the lowest free entry and wipes what its last owner left. The allocated status, set under
// the lock, keeps other callers off while the claimant registers with RFCOMM; the claimant must
// move it on or give it back with BLT_API_FreeConn.
int32_t BLT_API_AllocConn(void)
{
    for (int32_t h = 0; h < BLT_API_MAX_CONN; ++h) {
        BLT_API_CONN &c = entry(h);
        sup_mutex_lock(&c.lock);
        if (c.status != BLT_API_CNX_FREE) {
            sup_mutex_unlock(&c.lock);
            continue;
        }
        c.ulId = 0xFFFF;
        c.pendingWrite = 0;
        c.grantedCredits = BLT_API_MAX_CREDITS;
        c.callback = nullptr;
        c.userData = nullptr;
        c.secondInterface = 0;
        c.user = BLM_USER_INVALID_HANDLE;
        c.lastError = 0;
        c.readAbort = c.writeAbort = c.writeError = 0;
        BLT_API_CBuf_Init(&c.ring);
        c.btrConn = BTR_CONN_IDX_INVALID;
        c.status = BLT_API_CNX_ALLOCATED;
        sup_mutex_unlock(&c.lock);
        return h;
    }
    return BLT_API_INVALID_CONNHANDLE;
}

// Must be asked with a real channel index: allocated and waiting entries hold BTR_CONN_IDX_INVALID
// and would match that value.
int32_t BLT_API_FindConn(uint16_t btrConn)
{
    return find_entry([btrConn](const BLT_API_CONN &c) {
        return c.status != BLT_API_CNX_FREE && c.btrConn == btrConn;
    });
}

// Only a waiting entry matches, so a service whose entry already has a connection is not found for
// a second one.
int32_t BLT_API_FindWaitingConn(uint16_t ulId)
{
    return find_entry([ulId](const BLT_API_CONN &c) {
        return c.status == BLT_API_CNX_WAITCNX && c.ulId == ulId;
    });
}

// Releases the entry first and its resources afterwards: the identifiers are copied and cleared
// under the lock, then the channel is closed, the service unregistered and the user's task
// deleted. The callers here have the K7 mutex taken and do not hold the entry's lock. Waiters are
// woken, since their status has changed.
void BLT_API_FreeConn(int32_t handle)
{
    if (!BLT_API_CheckHandle(handle))
        return;
    BLT_API_CONN &c = entry(handle);
    sup_mutex_lock(&c.lock);
    const uint32_t was = c.status;
    c.status = BLT_API_CNX_FREE;
    const uint16_t ul = c.ulId, user = c.user, dlc = c.btrConn;
    c.ulId = 0xFFFF;
    c.btrConn = BTR_CONN_IDX_INVALID;
    sup_cond_broadcast(&c.cond);
    sup_mutex_unlock(&c.lock);
    // The other entries are read under their own locks, with this one let go.
    const bool shared = find_entry([&c, user](const BLT_API_CONN &o) {
                            return &o != &c && o.status != BLT_API_CNX_FREE && o.user == user;
                        }) >= 0;
    // A DLC still open or opening would stay with the peer, owned by nobody.
    if (dlc != BTR_CONN_IDX_INVALID &&
        (was == BLT_API_CNX_OUTGOINGCNX || was == BLT_API_CNX_INCOMINGCNX ||
         was == BLT_API_CNX_READY || was == BLT_API_CNX_CLOSING))
        BtR_API_Close(dlc);
    if (ul != 0xFFFF)
        BtR_API_UnRegisterUL(ul);
    if (user != BLM_USER_INVALID_HANDLE && !shared)
        BLM_USER_DeleteTask(user, BLT_API_SERVICE);
}

// Sleeps until an event or the deadline; returns 1 when time is up, otherwise 0. The caller holds
// the entry's lock and must test the status again after either result. A timeout of -1 waits
// without limit, other negative values end at once. The time left is written back, so repeated
// waits share one deadline: 60000 with an event after 20000 ms leaves 40000.
uint32_t BLT_API_WaitEvent(int32_t handle, int32_t *timeoutMs)
{
    BLT_API_CONN &c = entry(handle);
    if (*timeoutMs == -1) {
        sup_cond_wait(&c.cond);
        return 0;
    }
    if (*timeoutMs < 0)
        return 1;
    const int64_t deadline = sup_time_current() + *timeoutMs;
    const int rc = sup_cond_timedwait(&c.cond, static_cast<uint64_t>(deadline));
    // The rest is cut off at 0, because a rest of -1 would make the next call wait for ever.
    const int64_t left = deadline - sup_time_current();
    *timeoutMs = left > 0 ? static_cast<int32_t>(left) : 0;
    return rc == static_cast<int>(kCondTimedOut) || left <= 0 ? 1 : 0;
}

void BLT_API_Post(uint32_t msgId, uint32_t param)
{
    sup_post_message(BAPI, msgId, param);
}

int32_t BLT_APIv2_RegisterServiceEx(uint8_t channel, uint32_t secLevel, uint32_t authRequirement,
                                    uint8_t noDelay, BLT_API_NOTIFY_CB callback, void *userData)
{
    if (BLT_API_IsValidSCN(channel) == 0) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d SCN not valid", __FILE_NAME__, __LINE__);
        return BLT_API_INVALID_CONNHANDLE;
    }
    const int32_t h = BLT_API_AllocConn();
    if (h < 0) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d Unable to alloc cnx", __FILE_NAME__, __LINE__);
        return BLT_API_INVALID_CONNHANDLE;
    }
    // The K7 mutex is kept from the registration until the entry is waiting with its ulId, since
    // BLT_API_FindWaitingConn cannot match it earlier.
    const bool k7 = BLT_API_K7Lock();
    const uint16_t ul =
        BtR_API_RegisterULEx(BLT_API_RfCommCmCb, BLT_API_RfCommRdCb, BLT_API_RfCommAcceptCb,
                             channel, secLevel, authRequirement, noDelay, BLT_API_SERVICE);
    if (ul == BTR_NONE) {
        // The entry's ulId is still 0xFFFF, so nothing gets unregistered here.
        BLT_API_FreeConn(h);
        BLT_API_K7Unlock(k7);
        return BLT_API_INVALID_CONNHANDLE;
    }
    BLT_API_CONN &c = entry(h);
    sup_mutex_lock(&c.lock);
    c.status = BLT_API_CNX_WAITCNX;
    c.callback = callback;
    c.userData = userData;
    c.ulId = ul;
    // The callback alone selects the interface: a null callback also counts as the second one,
    // which is why abort_waiting tests it before calling.
    c.secondInterface = callback != BLT_compatAPI_notify ? 1 : 0;
    sup_mutex_unlock(&c.lock);
    BLT_API_K7Unlock(k7);
    return h;
}

int32_t BLT_APIv2_RegisterService(uint8_t channel, BLT_API_NOTIFY_CB callback, void *userData)
{
    return BLT_APIv2_RegisterServiceEx(channel, kSecLevel, kAuthDefault, 0, callback, userData);
}

int32_t BLT_APIv2_RegisterInsecureService(uint8_t channel, BLT_API_NOTIFY_CB callback,
                                          void *userData)
{
    return BLT_APIv2_RegisterServiceEx(channel, kInsecureLevel, kAuthNone, 0, callback, userData);
}

void BLT_API_UnRegisterService(int32_t handle)
{
    if (BLT_API_CheckHandle(handle))
        abort_waiting(handle, true);
}

void BLT_API_AbortWaitingConnectionsEx(uint32_t takeGlobalMutex)
{
    // A stop before the stack's start finds no entry.
    if (!conn_initialised)
        return;
    // Entries in any status other than waiting are left as they are, so open connections survive
    // this.
    for (int32_t h = 0; h < BLT_API_MAX_CONN; ++h)
        abort_waiting(h, takeGlobalMutex != 0);
}

void BLT_API_AbortWaitingConnections(void)
{
    BLT_API_AbortWaitingConnectionsEx(1);
}

int32_t BLT_API_WaitConnection(uint8_t channel, int32_t timeoutMs)
{
    if (BLT_API_IsValidSCN(channel) == 0) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d SCN not valid", __FILE_NAME__, __LINE__);
        return BLT_API_INVALID_CONNHANDLE;
    }
    // The service lives for this one wait: a timeout or an abort frees the entry and unregisters
    // it. On success the entry is returned as incoming, and the caller goes on with
    // BLT_API_AcceptConnection or BLT_API_RejectConnection.
    const int32_t h = BLT_APIv2_RegisterService(channel, BLT_compatAPI_notify, nullptr);
    if (h < 0)
        return BLT_API_INVALID_CONNHANDLE;
    BLT_API_CONN &c = entry(h);
    sup_mutex_lock(&c.lock);
    bool incoming = false;
    for (;;) {
        if (c.status == BLT_API_CNX_INCOMINGCNX) {
            incoming = true;
            break;
        }
        if (c.status == BLT_API_CNX_ABORTED)
            break;
        // The status first: a peer that connected at the deadline is returned.
        if (BLT_API_WaitEvent(h, &timeoutMs) != 0) {
            incoming = c.status == BLT_API_CNX_INCOMINGCNX;
            break;
        }
    }
    sup_mutex_unlock(&c.lock);
    // A peer may connect between the unlock above and this test; free_unless then keeps the entry
    // and its handle is returned as if it had come in time.
    if (incoming || !free_unless(h, BLT_API_CNX_INCOMINGCNX))
        return h;
    return BLT_API_INVALID_CONNHANDLE;
}

void BLT_API_AcceptConnection(int32_t handle)
{
    if (!BLT_API_CheckHandle(handle))
        return;
    BLT_API_CONN &c = entry(handle);
    sup_mutex_lock(&c.lock);
    if (c.status == BLT_API_CNX_INCOMINGCNX)
        c.status = BLT_API_CNX_READY;
    else
        AZURN_CHECK(c.status == BLT_API_CNX_CLOSED,
                    "BLMAPIConnections[cnx].status == BLT_API_CNX_INCOMINGCNX");
    sup_mutex_unlock(&c.lock);
}

void BLT_API_RejectConnection(int32_t handle)
{
    if (!BLT_API_CheckHandle(handle))
        return;
    BLT_API_CONN &c = entry(handle);
    sup_mutex_lock(&c.lock);
    const uint32_t s = c.status;
    const bool accepted =
        s == BLT_API_CNX_INCOMINGCNX || s == BLT_API_CNX_READY || s == BLT_API_CNX_CLOSED;
    const bool second = c.secondInterface != 0;
    // BLT_API_Close starts a disconnection only from ready and would refuse an incoming entry with
    // 1, so the status is moved on first. BLT_APIv2_Close takes incoming entries directly.
    if (accepted && !second && s == BLT_API_CNX_INCOMINGCNX)
        c.status = BLT_API_CNX_READY;
    sup_mutex_unlock(&c.lock);
    if (!AZURN_CHECK(accepted, "BLMAPIConnections[cnx].status == BLT_API_CNX_INCOMINGCNX"))
        return;
    if (second)
        BLT_APIv2_Close(handle);
    else
        BLT_API_Close(handle);
}

uint32_t BLT_API_ConnectInternal(uint16_t user, uint8_t channel, int32_t timeoutMs, int32_t *handle)
{
    // The connect call returns as soon as the channel is opening; connect_blocking then does the
    // waiting.
    return connect_blocking(BLT_APIv2_Connect(user, channel, BLT_compatAPI_notify, nullptr),
                            timeoutMs, handle);
}

uint32_t BLT_API_ConnectNoQoS(uint16_t user, uint8_t channel, int32_t timeoutMs, int32_t *handle)
{
    return connect_blocking(BLT_APIv2_ConnectNoQoS(user, channel, BLT_compatAPI_notify, nullptr),
                            timeoutMs, handle);
}

uint32_t BLT_API_ConnectEx(const uint8_t *address, uint8_t channel, int32_t timeoutMs,
                           int32_t *handle)
{
    // Set before the first early return, so the caller never reads an undefined handle after a
    // failure.
    if (handle != nullptr)
        *handle = BLT_API_INVALID_CONNHANDLE;
    if (address == nullptr)
        return BLT_API_FAILED;
    const bool k7 = BLT_API_K7Lock();
    const uint16_t user = BLM_USER_Load(address);
    // A mutex taken for the user lookup is released before the connect, which may block for a
    // minute or longer.
    BLT_API_K7Unlock(k7);
    if (user == BLM_USER_INVALID_HANDLE)
        return BLT_API_FAILED;
    return BLT_API_ConnectInternal(user, channel, timeoutMs, handle);
}

int32_t BLT_API_Connect(const uint8_t *address, uint8_t channel, int32_t timeoutMs)
{
    int32_t handle = BLT_API_INVALID_CONNHANDLE;
    return BLT_API_ConnectEx(address, channel, timeoutMs, &handle) == BLT_API_OK
               ? handle
               : BLT_API_INVALID_CONNHANDLE;
}

// Closes a blocking connection and frees its entry. From ready it waits without limit until the
// status leaves closing, and returns 0 for closed or 1 for another outcome; the entry is freed in
// both cases. Aborted and closed entries are freed at once. In the remaining statuses it returns 1
// and the handle stays in use.
uint32_t BLT_API_Close(int32_t handle)
{
    if (!BLT_API_CheckHandle(handle))
        return 0;
    BLT_API_CONN &c = entry(handle);
    sup_mutex_lock(&c.lock);
    uint32_t result;
    switch (c.status) {
    case BLT_API_CNX_READY: {
        AZURN_CHECK(c.secondInterface == 0, "BLMAPIConnections[cnx].v2 == FALSE");
        c.status = BLT_API_CNX_CLOSING;
        // The status changes before the message is posted and the lock is held until the wait
        // begins, so the end of the closing cannot slip past the loop.
        BLT_API_Post(MBAPI_CMD_DISCONNECT, static_cast<uint32_t>(handle));
        int32_t forever = -1;
        while (c.status == BLT_API_CNX_CLOSING)
            BLT_API_WaitEvent(handle, &forever);
        result = c.status == BLT_API_CNX_CLOSED ? 0 : 1;
        break;
    }
    case BLT_API_CNX_ABORTED:
    case BLT_API_CNX_CLOSED:
        result = 0;
        break;
    default:
        sup_mutex_unlock(&c.lock);
        return 1;
    }
    sup_mutex_unlock(&c.lock);
    // A reader or writer still inside the entry leaves on the closed status before it goes.
    sup_mutex_lock(&c.readLock);
    sup_mutex_lock(&c.writeLock);
    sup_mutex_unlock(&c.writeLock);
    sup_mutex_unlock(&c.readLock);
    const bool k7 = BLT_API_K7Lock();
    BLT_API_FreeConn(handle);
    BLT_API_K7Unlock(k7);
    return result;
}

// Gives a momentary answer without the lock: the connection can drop right after it. A handle out
// of range yields 0 and does not trip a check.
uint32_t BLT_API_IsValidConn(int32_t handle)
{
    return handle >= 0 && handle < BLT_API_MAX_CONN && entry(handle).status == BLT_API_CNX_READY
               ? 1
               : 0;
}

uint16_t BLT_API_GetUserHandle(int32_t handle)
{
    if (!BLT_API_CheckHandle(handle) ||
        !AZURN_CHECK(entry(handle).status != BLT_API_CNX_FREE, "FALSE"))
        return BLM_USER_INVALID_HANDLE;
    return entry(handle).user;
}

void BLT_API_GetBluetoothAddress(int32_t handle, uint8_t *address)
{
    if (!BLT_API_CheckHandle(handle) ||
        !AZURN_CHECK(entry(handle).status != BLT_API_CNX_FREE, "FALSE") ||
        !AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return;
    const bool k7 = BLT_API_K7Lock();
    // The K7 mutex is kept until the six bytes are copied, because the pointer leads into the user
    // module's data. Without a peer address the caller's buffer stays untouched.
    const uint8_t *peer = BLM_USER_Get_BDAddr(entry(handle).user);
    if (AZURN_CHECK(peer != nullptr, "FALSE"))
        memcpy(address, peer, 6);
    BLT_API_K7Unlock(k7);
}

void BLT_API_CloseConnections(uint16_t user)
{
    // Returns once the messages are posted, so entries may still be open afterwards; waiting for
    // the end is up to the caller.
    for (int32_t h = 0; h < BLT_API_MAX_CONN; ++h)
        if (entry(h).status != BLT_API_CNX_FREE && entry(h).user == user)
            BLT_API_Post(MBAPI_CMD_DISCONNECT, static_cast<uint32_t>(h));
}

// Starts an outgoing connection and returns its handle while the channel is still opening, so a
// valid handle does not mean ready. The registration uses BTR_SCN_NONE because a client offers no
// server channel.
int32_t BLT_APIv2_ConnectEx(uint16_t user, uint8_t channel, uint32_t secLevel,
                            uint32_t authRequirement, uint8_t noDelay, BLT_API_NOTIFY_CB callback,
                            void *userData)
{
    const int32_t h = BLT_API_AllocConn();
    if (h < 0) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d Unable to alloc cnx", __FILE_NAME__, __LINE__);
        return BLT_API_INVALID_CONNHANDLE;
    }
    BLT_API_CONN &c = entry(h);
    const bool k7 = BLT_API_K7Lock();
    const uint16_t ul =
        BtR_API_RegisterULEx(BLT_API_RfCommCmCb, BLT_API_RfCommRdCb, BLT_API_RfCommAcceptCb,
                             BTR_SCN_NONE, secLevel, authRequirement, noDelay, BLT_API_SERVICE);
    const uint16_t conn =
        ul != BTR_NONE ? BtR_API_OpenEx(user, channel, ul, noDelay) : BTR_CONN_IDX_INVALID;
    if (!valid_btr(conn)) {
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d invalid btrconn", __FILE_NAME__, __LINE__);
        // Stored just so that BLT_API_FreeConn unregisters the service; without it a failed open
        // would leave the registration behind. The entry's user is still invalid, so no task is
        // deleted.
        c.ulId = ul != BTR_NONE ? ul : 0xFFFF;
        BLT_API_FreeConn(h);
        BLT_API_K7Unlock(k7);
        return BLT_API_INVALID_CONNHANDLE;
    }
    // The entry is filled in before the K7 mutex goes, since BLT_API_FindConn needs its btrConn to
    // match the channel.
    sup_mutex_lock(&c.lock);
    c.status = BLT_API_CNX_OUTGOINGCNX;
    c.callback = callback;
    c.userData = userData;
    c.ulId = ul;
    c.btrConn = conn;
    c.user = user;
    c.secondInterface = callback != BLT_compatAPI_notify ? 1 : 0;
    sup_mutex_unlock(&c.lock);
    BLT_API_K7Unlock(k7);
    return h;
}

int32_t BLT_APIv2_Connect(uint16_t user, uint8_t channel, BLT_API_NOTIFY_CB callback,
                          void *userData)
{
    return BLT_APIv2_ConnectEx(user, channel, kSecLevel, kAuthDefault, 0, callback, userData);
}

int32_t BLT_APIv2_ConnectNoQoS(uint16_t user, uint8_t channel, BLT_API_NOTIFY_CB callback,
                               void *userData)
{
    return BLT_APIv2_ConnectEx(user, channel, kSecLevel, kAuthDefault, 1, callback, userData);
}

int32_t BLT_APIv2_InsecureConnectEx(uint16_t user, uint8_t channel, BLT_API_NOTIFY_CB callback,
                                    void *userData)
{
    return BLT_APIv2_ConnectEx(user, channel, kInsecureLevel, kAuthNone, 0, callback, userData);
}

int32_t BLT_APIv2_BDADDR_Connect(const uint8_t *address, uint8_t channel,
                                 BLT_API_NOTIFY_CB callback, void *userData)
{
    const bool k7 = BLT_API_K7Lock();
    const int32_t h =
        connect_address(address, channel, callback, userData, true, "BLT_APIv2_BDADDR_Connect");
    BLT_API_K7Unlock(k7);
    return h;
}

int32_t BLT_APIv2_InsecureConnect(const uint8_t *address, uint8_t channel,
                                  BLT_API_NOTIFY_CB callback, void *userData)
{
    const bool k7 = BLT_API_K7Lock();
    const int32_t h =
        connect_address(address, channel, callback, userData, false, "BLT_APIv2_InsecureConnect");
    BLT_API_K7Unlock(k7);
    return h;
}

// Closes without waiting: 0 means the closing was started, was already running or the waiting
// service was freed. An entry that is allocated or still connecting is refused with
// BLT_API_NOT_CONNECTED and stays unchanged.
uint32_t BLT_APIv2_Close(int32_t handle)
{
    if (!BLT_API_CheckHandle(handle))
        return 0;
    BLT_API_CONN &c = entry(handle);
    sup_mutex_lock(&c.lock);
    const uint32_t s = c.status;
    uint32_t result = 0;
    bool freeIt = false;
    switch (s) {
    case BLT_API_CNX_WAITCNX:
        // Freeing is put off until the entry's lock is released, because the K7 mutex has to be
        // taken before it.
        freeIt = true;
        break;
    case BLT_API_CNX_INCOMINGCNX:
    case BLT_API_CNX_READY:
        c.status = BLT_API_CNX_CLOSING;
        BLT_API_Post(MBAPI_CMD_DISCONNECT, static_cast<uint32_t>(handle));
        break;
    case BLT_API_CNX_OUTGOINGCNX:
        OZL_LOG(rt_post, SUP_LOG_WARN, "%s:%d Connection not ready", __FILE_NAME__, __LINE__);
        result = BLT_API_NOT_CONNECTED;
        break;
    case BLT_API_CNX_CLOSING:
        OZL_LOG(rt_post, SUP_LOG_WARN, "%s:%d Connection already closing", __FILE_NAME__, __LINE__);
        break;
    case BLT_API_CNX_ALLOCATED:
        result = BLT_API_NOT_CONNECTED;
        break;
    default:
        OZL_LOG(rt_post, SUP_LOG_ERR, "%s:%d BLT_APIv2_Close called on a freed connection!",
                __FILE_NAME__, __LINE__);
        AZURN_CHECK(false, "FALSE");
        break;
    }
    sup_mutex_unlock(&c.lock);
    if (freeIt) {
        const bool k7 = BLT_API_K7Lock();
        BLT_API_FreeConn(handle);
        BLT_API_K7Unlock(k7);
    }
    return result;
}

void BLT_compatAPI_notify(int32_t handle, uint32_t, void *)
{
    if (!BLT_API_CheckHandle(handle))
        return;
    AZURN_CHECK(entry(handle).secondInterface == 0, "BLMAPIConnections[cnx].v2 == FALSE");
    // Carries no result: the waiter reads the entry's status itself, so the new status must be
    // stored before this call.
    sup_cond_broadcast(&entry(handle).cond);
}
}
