// The connection slots and upper-layer bindings of the OBEX engine, and its start and end.
#include "bto_conn.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_users.h"
#include "bt_hci_service_acceptance.h"
#include "bto_auth.h"
#include "bto_job.h"
#include "bto_timer.h"
#include "bto_transport.h"

#include <string.h>

namespace
{

// Keeps the engine's two fixed tables: connection slots, one per client or server connection, and
// bindings, one per registered upper-layer service. A slot is found free by its state, filled with
// the values both roles share, completed by the client or server allocator, and then announced
// through a job. A binding is free as long as it has neither PSM nor SCN, which is what this test
// decides. BtO_CORE_Init must run before anything is registered or allocated, because it puts both
// tables into their empty form.
bool is_free(const BTO_UL_BINDING &b)
{
    return b.psm == BTO_NONE && b.scn == BTO_NONE;
}

// The check's result is handed back, so the getters below can return their "none" value for a bad
// index.
bool binding_ok(uint16_t index)
{
    return AZURN_CHECK(index < BTO_MAX_UL, "ulIdx < 10");
}

const char *service_name(uint32_t service)
{
    return BtH_ServiceAcceptance()->name(service);
}

// What client and server slots start with alike.
void fill_common(BTO_CONN &c, uint16_t user, uint32_t service, const uint8_t *address,
                 uint32_t role)
{
    // Only values common to both roles are set; the allocators add the rest, and fields neither
    // touches keep what BtO_CONN_Clear left there.
    memcpy(c.bdAddr, address, sizeof c.bdAddr);
    c.user = user;
    c.service = service;
    c.role = role;
    // This takes the slot: from here on BtO_CONN_GetFree passes over it.
    c.state = BTO_SLOT_ALLOCATED;
    c.remoteVersion = BTO_DEFAULT_VERSION;
    c.remoteFlags = 0;
    c.options = 0;
    c.localFeatures = c.remoteFeatures = 0;
    c.protocolBit = BTO_FIRST_PROTOCOL_BIT;
    c.l2capMode = BTO_L2CAP_MODE_NONE;
    c.rfcommConnId = BTO_NO_RFCOMM_CONN;
    c.rfcommUlId = c.localScn = c.remoteScn = BTO_NONE;
    c.credits = 0;
    c.srmSupported = c.srmEnabled = c.srmActive = c.srmWaitToSend = c.srmWaitSent = c.srmServerGet =
        0;
    c.packetCount = 0;
}

// A free slot filled for the user, or BTO_NONE for an unknown user or when both are taken.
uint16_t allocate(uint16_t user, uint32_t service, uint32_t role)
{
    uint8_t address[6];
    // The user is looked up first, so an unknown one fails before a slot is sought.
    if (BtH_Users()->copyAddress(user, address) == 0)
        return BTO_NONE;
    // The search reserves nothing; the slot stays free until fill_common changes its state, so no
    // other allocation may come between the two.
    const uint16_t slot = BtO_CONN_GetFree();
    if (slot == BTO_NONE) {
        OZL_LOG(BT_OBEX, SUP_LOG_ERR,
                "[%02d]: Unable to get a free Slot. OBEX Connection will be refused", slot);
        return BTO_NONE;
    }
    OZL_LOG(BT_OBEX, SUP_LOG_INFO,
            role == BTO_ROLE_CLIENT ? "[%02d]: Client Slot Allocated (User: %d Service: %s)"
                                    : "[%02d]: Server Slot Allocated (User: %d Service: %s)",
            slot, user, service_name(service));
    fill_common(BtOConn[slot], user, service, address, role);
    return slot;
}

// Returns the first occupied slot with the same user, lower layer and remote number. Passing
// BTO_NONE as the excluded slot excludes none, as it is not a valid index.
uint16_t find_conn(uint16_t user, uint16_t excluded, uint32_t lowerLayer, uint16_t remote)
{
    for (uint16_t i = 0; i < BTO_MAX_CONN; i++) {
        const BTO_CONN &c = BtOConn[i];
        if (i == excluded || c.state == BTO_SLOT_FREE || c.user != user ||
            c.lowerLayer != lowerLayer)
            continue;
        // The remote end is known by its SCN over RFCOMM and by its PSM otherwise, so the one
        // argument is compared with the field that fits the layer.
        if ((lowerLayer == BTO_LL_RFCOMM ? c.remoteScn : c.remotePsm) == remote)
            return i;
    }
    return BTO_NONE;
}

} // namespace

// Common guard for slot numbers, also used by the client code. The caller passes its own name so
// the log shows where the bad number turned up.
bool bto_slot_ok(uint16_t slot, const char *function)
{
    if (slot < BTO_MAX_CONN)
        return true;
    OZL_LOG(BT_OBEX, SUP_LOG_ERR, "[%02d]: ObexConnId (%d) check failed in '%s'", slot, slot,
            function);
    return AZURN_CHECK(false, "ObexConnId < BTO_MAX_CONN");
}

extern "C" {

BTO_CONN BtOConn[BTO_MAX_CONN];
// Zeroed storage is not an empty binding: free entries hold BTO_NONE as PSM and SCN, which
// BtO_UL_Init writes.
BTO_UL_BINDING BtOULBindings[BTO_MAX_UL];

void BtO_Init(void)
{
    BtO_CORE_Init();
}

void BtO_Destroy(void)
{
    BtO_CORE_Destroy();
}

uint32_t BtO_CORE_Init(void)
{
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[XX]: CORE Init");
    // Slots and bindings are emptied before the transports and the job queue start; the job
    // queue's result is the only one reported.
    BtO_CONN_Init();
    BtO_BUFFER_Init();
    BtO_UL_Init();
    BtO_RFCOMM_Init();
    BtO_L2CAP_Init();
    BtO_AUTH_Init();
    return BtO_JOB_Init();
}

void BtO_CORE_Destroy(void)
{
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[XX]: CORE Destroy");
    BtO_CONN_Destroy();
    BtO_UL_Destroy();
}

// Returns the binding index, which the later calls on this service take, or BTO_NONE with nothing
// stored.
uint16_t BtO_CORE_RegisterUL(uint32_t service, uint32_t protocolMask, uint16_t psm, uint16_t scn,
                             BtO_ServerCallback callback, uint16_t securityLevel)
{
    if (callback == nullptr || (psm == BTO_NONE && scn == BTO_NONE))
        return BTO_NONE;
    // A PSM or SCN may belong to one binding only, since the lookups return the first match and a
    // second owner would never be found.
    if ((psm != BTO_NONE && BtO_UL_FindByPSM(psm) != BTO_NONE) ||
        (scn != BTO_NONE && BtO_UL_FindBySCN(scn) != BTO_NONE))
        return BTO_NONE;
    // Looked for before the transport is asked, so a full table does not leave a service
    // registered there without a binding.
    const uint16_t index = BtO_UL_GetFree();
    if (index == BTO_NONE)
        return BTO_NONE;
    // OBEX over L2CAP cannot be registered in this system: an SCN is required.
    if (scn == BTO_NONE || BtO_RfcommTransport()->registerService(scn, securityLevel, service) == 0)
        return BTO_NONE;
    // Stored only after the transport has accepted the SCN. The PSM is written as BTO_NONE even if
    // the caller gave one.
    BtO_UL_Set(index, service, protocolMask, BTO_NONE, scn, callback);
    return index;
}

uint32_t BtO_CORE_ChangeULSecurityLevel(uint16_t index, uint16_t level)
{
    if (!binding_ok(index))
        return 0;
    const BTO_UL_BINDING &b = BtOULBindings[index];
    // Starts as true so that a binding without a PSM is judged by its RFCOMM result alone; with
    // both, each change has to succeed.
    bool ok = true;
    if (b.psm != BTO_NONE) {
        ok = BtO_L2capTransport()->changeSecurityLevel(b.psm, level) != 0;
        OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[XX]: Changing L2CAP SecLevel (PSM:%d Level:%d %s)", b.psm,
                level, ok ? "SUCCESS" : "ERROR");
    }
    if (b.scn == BTO_NONE)
        return 0;
    const bool rfcomm = BtO_RfcommTransport()->changeSecurityLevel(b.scn, level) != 0;
    OZL_LOG(BT_OBEX, SUP_LOG_INFO, "[XX]: Changing RFCOMM SecLevel (SCN:%d Level:%d %s)", b.scn,
            level, rfcomm ? "SUCCESS" : "ERROR");
    return ok && rfcomm ? 1 : 0;
}

uint16_t BtO_CONN_GetFree(void)
{
    for (uint16_t i = 0; i < BTO_MAX_CONN; i++)
        if (BtOConn[i].state == BTO_SLOT_FREE)
            return i;
    return BTO_NONE;
}

uint16_t BtO_CONN_UserOf(const uint8_t *address)
{
    return BtH_Users()->userFromAddress(address);
}

uint16_t BtO_CONN_AllocClientSlot(uint16_t user, uint32_t service, const BtS_UUID_DESC *uuid,
                                  uint16_t securityLevel, BtO_ClientCallback callbacks,
                                  uint32_t context)
{
    // Checked before allocating, so a refused call does not use up a slot.
    if (callbacks == nullptr)
        return BTO_NONE;
    const uint16_t slot = allocate(user, service, BTO_ROLE_CLIENT);
    if (slot == BTO_NONE)
        return BTO_NONE;
    BTO_CONN &c = BtOConn[slot];
    // The descriptor is copied into the slot, so the slot does not keep the caller's pointer.
    if (uuid != nullptr)
        c.uuid = *uuid;
    c.secLevel = securityLevel;
    c.protocolMask = BTO_FIRST_PROTOCOL_BIT;
    // The transport is not chosen yet, so a search for an RFCOMM or L2CAP connection does not
    // match this slot until the layer is set.
    c.lowerLayer = BTO_LL_NONE;
    c.clientMainState = BTO_CLMAINST_IDLE;
    c.clientSubState = BTO_CLSUBST_IDLE;
    c.connectionId = BTO_NO_CONNECTION_ID;
    c.target = nullptr;
    c.targetEncoding = 0;
    c.clientCb = callbacks;
    BtO_BUFFER_InitSlot(slot);
    c.context = context;
    // Posted last, so whoever handles the job finds the slot and its buffers fully set up.
    BtO_JOB_AddJob(slot, nullptr, BTO_JOB_ALLOCATED, 0, 0);
    return slot;
}

uint16_t BtO_CONN_AllocServerSlot(uint16_t user, uint32_t service, uint16_t bindingIndex,
                                  uint32_t lowerLayer, uint16_t localScnOrChannel)
{
    if (bindingIndex == BTO_NONE)
        return BTO_NONE;
    const uint16_t slot = allocate(user, service, BTO_ROLE_SERVER);
    if (slot == BTO_NONE)
        return BTO_NONE;
    BTO_CONN &c = BtOConn[slot];
    c.serverState = BTO_SVST_NONE;
    c.bindingIndex = bindingIndex;
    c.lowerLayer = lowerLayer;
    // The low 16 bits of the binding's mask; an index beyond the table gives 0, meaning no
    // protocol, instead of reading past its end.
    c.protocolMask =
        bindingIndex < BTO_MAX_UL ? BtOULBindings[bindingIndex].protocolMask & 0xFFFFu : 0;
    c.localPsm = c.remotePsm = c.l2capChannel = BTO_NONE;
    // The last argument means a local SCN for RFCOMM and a channel for L2CAP; with any other layer
    // it is ignored.
    if (lowerLayer == BTO_LL_RFCOMM)
        c.localScn = localScnOrChannel;
    else if (lowerLayer == BTO_LL_L2CAP)
        c.l2capChannel = localScnOrChannel;
    BtO_BUFFER_InitSlot(slot);
    BtO_JOB_AddJob(slot, nullptr, BTO_JOB_ALLOCATED, 0, 0);
    return slot;
}

void BtO_CONN_Clear(uint16_t slot)
{
    if (!bto_slot_ok(slot, __func__))
        return;
    BTO_CONN &c = BtOConn[slot];
    // Zeroing also resets the state, which is not written again below, so the slot becomes free
    // only as long as BTO_SLOT_FREE is zero. The lines that follow restore the fields whose "none"
    // value has to be written explicitly.
    memset(&c, 0, sizeof c);
    c.lowerLayer = BTO_LL_NONE;
    c.credits = 0;
    c.rfcommConnId = BTO_NO_RFCOMM_CONN;
    c.l2capMode = BTO_L2CAP_MODE_NONE;
    c.remoteScn = c.localScn = c.rfcommUlId = c.localPsm = c.remotePsm = c.l2capChannel = BTO_NONE;
    BtO_AUTH_ClearConn(slot);
    // Has to follow the zeroing, which wiped the timeout table that client requests read.
    BtO_TIMER_SetDefaultTimeoutValues(slot);
    c.popUpTimer = BTO_NO_TIMER;
}

void BtO_CONN_Init(void)
{
    for (uint16_t i = 0; i < BTO_MAX_CONN; i++)
        BtO_CONN_Clear(i);
}

void BtO_CONN_Destroy(void)
{
    BtO_CONN_Init();
}

uint16_t BtO_CONN_FindConn(uint16_t user, uint32_t lowerLayer, uint16_t remoteScnOrPsm)
{
    return find_conn(user, BTO_NONE, lowerLayer, remoteScnOrPsm);
}

uint16_t BtO_CONN_FindOtherConn(uint16_t user, uint16_t excludedSlot, uint32_t lowerLayer,
                                uint16_t remoteScnOrPsm)
{
    return find_conn(user, excludedSlot, lowerLayer, remoteScnOrPsm);
}

uint32_t BtO_CONN_GetAzurnService(uint16_t slot)
{
    // A bad slot quietly gives 0 here, without the log and check of bto_slot_ok.
    return slot < BTO_MAX_CONN ? BtOConn[slot].service : 0;
}

uint16_t BtO_UL_GetFree(void)
{
    for (uint16_t i = 0; i < BTO_MAX_UL; i++)
        if (is_free(BtOULBindings[i])) {
            // Being free depends on PSM and SCN, not on this mark, so two calls without a
            // BtO_UL_Set between them return the same index.
            BtOULBindings[i].used = 1;
            return i;
        }
    return BTO_NONE;
}

uint16_t BtO_UL_FindBySCN(uint16_t scn)
{
    // BTO_NONE is refused as a search value, as it would otherwise match the first entry that has
    // no SCN.
    for (uint16_t i = 0; scn != BTO_NONE && i < BTO_MAX_UL; i++)
        if (BtOULBindings[i].scn == scn)
            return i;
    return BTO_NONE;
}

uint16_t BtO_UL_FindByPSM(uint16_t psm)
{
    for (uint16_t i = 0; psm != BTO_NONE && i < BTO_MAX_UL; i++)
        if (BtOULBindings[i].psm == psm)
            return i;
    return BTO_NONE;
}

// Overwrites the entry without looking for a previous owner or duplicates; BtO_CORE_RegisterUL
// makes those checks first. Returns 1 when stored, 0 when the arguments are rejected.
uint32_t BtO_UL_Set(uint16_t index, uint32_t service, uint32_t protocolMask, uint16_t psm,
                    uint16_t scn, BtO_ServerCallback callback)
{
    if (index >= BTO_MAX_UL || callback == nullptr || (psm == BTO_NONE && scn == BTO_NONE))
        return 0;
    BTO_UL_BINDING &b = BtOULBindings[index];
    b.used = 1;
    b.callback = callback;
    b.psm = psm;
    b.scn = scn;
    b.protocolMask = protocolMask;
    b.service = service;
    return 1;
}

uint32_t BtO_UL_Clear(uint16_t index)
{
    if (index >= BTO_MAX_UL)
        return 0;
    BtOULBindings[index] = BTO_UL_BINDING{};
    // Makes the entry free again for is_free, which the zeroing above does not do by itself.
    BtOULBindings[index].psm = BtOULBindings[index].scn = BTO_NONE;
    BtOULBindings[index].service = BTO_NO_SERVICE;
    return 1;
}

void BtO_UL_Init(void)
{
    for (uint16_t i = 0; i < BTO_MAX_UL; i++)
        BtO_UL_Clear(i);
}

void BtO_UL_Destroy(void)
{
    BtO_UL_Init();
}

uint32_t BtO_UL_GetAzurnService(uint16_t index)
{
    // A bad index gives BTO_NO_SERVICE, the same value a cleared binding holds, so callers handle
    // both cases alike.
    return binding_ok(index) ? BtOULBindings[index].service : BTO_NO_SERVICE;
}

uint32_t BtO_UL_GetSupportedProtocol(uint16_t index)
{
    return binding_ok(index) ? BtOULBindings[index].protocolMask : BTO_NONE;
}

uint16_t BtO_UL_GetRFCOMMLocalScn(uint16_t index)
{
    return binding_ok(index) ? BtOULBindings[index].scn : BTO_NONE;
}

uint16_t BtO_UL_GetL2CAPLocalPsm(uint16_t index)
{
    return binding_ok(index) ? BtOULBindings[index].psm : BTO_NONE;
}

} // extern "C"
