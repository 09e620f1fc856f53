// The object push server: connection records, the OBEX server callback, puts into the update
// folder, the business card, and the idle and abort timers.
#include "blp_object_push.h"

#include "azurn_assert.h"
#include "azurn_fs.h"
#include "azurn_log.h"
#include "azurn_msgs.h"
#include "blm_file.h"
#include "blm_fmgt.h"
#include "blm_utility.h"
#include "blt_pum_app.h"
#include "blt_usermngt_servicediscovery.h"
#include "bt_sdp_visibility.h"
#include "bto_api.h"
#include "bto_job.h"
#include "bto_server.h"
#include "ozl/sup_timer.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

namespace
{

constexpr uint32_t kOneShot = 0x01000009;
// These are OBEX response codes without the final bit 0x80. None of them is 0, so prepare_put and
// put_data can return 0 for "no objection, go on" and process_put can tell that apart from an
// answer.
constexpr uint8_t kContinue = 0x10;
constexpr uint8_t kSuccess = 0x20;
constexpr uint8_t kBadRequest = 0x40;
constexpr uint8_t kForbidden = 0x43;
constexpr uint8_t kNotAcceptable = 0x46;
constexpr uint8_t kPreconditionFailed = 0x4C;
constexpr uint8_t kUnsupportedMedia = 0x4F;
constexpr uint8_t kInternalError = 0x50;
constexpr uint8_t kUnavailable = 0x53;
constexpr uint32_t kUpdateCategory = 3;
constexpr uint16_t kForbiddenUpper = 0xBEEF;
constexpr uint16_t kForbiddenLower = 0x1111;
constexpr uint32_t kObjectPushModule = 0;
constexpr uint16_t kLengthMax = 5;
constexpr char kSyncCommand[] = "telecom/push.txt";
constexpr char kCardName[] = "Vantor.vcf";
constexpr char kCard[] =
    "BEGIN:VCARD\r\n"
    "VERSION:2.1\r\n"
    "N:Relay;Quadcopter;Bluetooth;;\r\n"
    "ADR;INTL;WORK;POSTAL;PARCEL:;Flight Operations;1 Rotor Lane;Hoverton;Skyshire;00000;"
    "Nowhere\r\n"
    "TEL;PREF;WORK;MSG;VOICE:+00 000 000 000\r\n"
    "URL;WORK:http://localhost/quadcopter/relay/\r\n"
    "TEL;FAX:+00 000 000 001\r\n"
    "END:VCARD";

bool push_initialised = false;

// There is no range check here: whoever takes a slot number from outside must compare it with
// BLP_OPP_MAX_CONN before calling this.
BLP_OPP_CONN &conn(uint16_t slot)
{
    return BLPOPPData.conns[slot];
}

// Guards the public calls that need a registered server: both BLP_OPP_Init and BLP_OPP_Start must
// have run, and no BLP_OPP_Stop since. It logs each refusal.
bool usable()
{
    if (push_initialised && BLPOPPData.running)
        return true;
    OZL_LOG(BT_OPPSERVER, SUP_LOG_CRIT, "Unable to use an uninitialized / not started OPP module!");
    return false;
}

// The message goes to the user handle stored in the slot, so it has to be sent before reset wipes
// that handle.
void notify(uint32_t message, uint16_t slot)
{
    BLT_PUM_Notify(message, conn(slot).user);
}

// Gives a record its free values. A slot counts as free when obexHandle is BLP_OPP_NO_SLOT, not by
// its state, since a freshly allocated slot has the same state. The event flag and the lock are
// left alone because they live from BLP_OPP_Init to BLP_OPP_Destroy. An open file is only
// forgotten, not closed, so abandon_transfer has to come first when a transfer may be running.
void reset(BLP_OPP_CONN &c)
{
    c.obexHandle = BLP_OPP_NO_SLOT;
    c.state = BLP_OPP_ST_ALLOCATED;
    c.accepting = 0;
    c.putCounter = 0;
    c.spare = 0xFFFF;
    c.announced = c.received = 0;
    c.result = 0;
    c.user = c.syncUser = BLP_OPP_NO_SLOT;
    c.file = BLP_OPP_NO_FILE;
    c.getOffset = 0;
}

// The slot number travels with the timer and comes back as the callback's second argument. A timer
// that cannot be set is only logged, and the connection then stays up until something else ends
// it.
void arm(sup_timer_callback callback, uint16_t slot)
{
    if (sup_set_timer(callback, BLP_OPP_TIMER_MS, slot, nullptr, 0) != 0)
        OZL_LOG(BT_TIMER, SUP_LOG_CRIT, "setTimer failed %s:%d (%s)", "BLP_ObjectPush", __LINE__,
                __FILE__);
}

// Both timers find their connection by slot number alone. They must be gone before the slot is
// freed, or a late one would terminate the next connection that gets the same slot.
void push_cancel_timers(uint16_t slot)
{
    sup_clear_timers_by_callback(BLP_OPP_XtndTimer_CBack, slot);
    sup_clear_timers_by_callback(BLP_OPP_AbortTimeout_Cb, slot);
}

// The product is formed in 64 bits because 50,000,000 received bytes times 100 no longer fits in
// 32. An unknown size, announced as 0, gives 0 instead of a division by zero; 300 of 1200 bytes
// gives 25.
uint32_t percent(uint32_t received, uint32_t announced)
{
    return announced != 0 ? static_cast<uint32_t>(uint64_t(received) * 100 / announced) : 0;
}

// A name that cannot leave the update folder: one plain file name.
bool plain_file_name(const char *name)
{
    // Refusing a leading dot rules out "." and ".." as well as hidden files.
    if (name[0] == '\0' || name[0] == '.')
        return false;
    // The cast matters where char is signed: the bytes of a UTF-8 letter outside ASCII would be
    // negative there and be taken for control characters. "fw.kfw" passes, while "a/fw.kfw" and
    // "a\fw.kfw" are refused.
    for (const char *c = name; *c != '\0'; c++)
        if (*c == '/' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20 || *c == 0x7F)
            return false;
    return true;
}

// Whether the Name payload holds a zero unit before its terminating one.
bool name_has_inner_zero(BTO_PACKET *packet)
{
    uint16_t position = BTO_NONE, size = 0, copied = 0;
    uint8_t raw[BLP_OPP_NAME_SIZE];
    if (!BtO_API_Packet_FindHeader(packet, BTO_HI_NAME, &position, &size))
        return false;
    BtO_API_Packet_ExtractHeaderPayload(packet, position, size, raw, sizeof raw, &copied);
    // The name comes in two-byte units, and the bound leaves out the last one, which may be the
    // terminator. With 8 bytes 00 41 00 00 00 42 00 00 the units at 0, 2 and 4 are looked at, and
    // the zero unit at 2 gives true. Such a name would end early as a C string, so the checks on
    // it would cover only its first part.
    for (uint16_t at = 0; at + 3 < copied; at += 2)
        if (raw[at] == 0 && raw[at + 1] == 0)
            return true;
    return false;
}

// The update file created in the folder: an existing regular file of that name is replaced,
// anything else in its place (a link, a folder) refuses the put. The exclusive creation never
// follows a link planted in between.
bool create_update_file(uint16_t slot, const char *name, const char *folder)
{
    char path[AZURN_MAX_PATH_SIZE] = "";
    if (BLM_FMGT_ConcatPath(path, folder, name, sizeof path) == nullptr)
        return false;
    struct stat st;
    // lstat describes a link itself rather than its target, so a link fails the regular file test.
    // When nothing has the name, lstat fails and the code goes straight on to creation. An old
    // file has to be deleted first because BLP_OPP_OpenFile creates exclusively and would fail on
    // it.
    if (azurn_fs_lstat(path, &st) == 0) {
        if (!S_ISREG(st.st_mode) || BLM_FMGT_DeleteFile(path) != 0)
            return false;
    }
    return BLP_OPP_OpenFile(slot, kUpdateCategory, name, folder) == 0;
}

// The first packet of a put: what the object is and where it goes; 0 or the answer.
uint8_t prepare_put(uint16_t slot, BTO_PACKET *packet)
{
    BLP_OPP_CONN &c = conn(slot);
    // Only a connection between transfers starts a new put. Later packets of a running put, and
    // packets after an abort, pass through with 0 and are dealt with by put_data according to the
    // state.
    if (c.state != BLP_OPP_ST_CONNECTED)
        return 0;
    // A put cut off by an abort still holds its file: it goes before the next one starts.
    BLP_OPP_CloseFile(slot);
    c.received = c.announced = 0;
    // terminate_put armed this timer when the previous put ended. Left running, it would terminate
    // the connection in the middle of this one.
    sup_clear_timers_by_callback(BLP_OPP_XtndTimer_CBack, slot);
    char name[BLP_OPP_NAME_SIZE];
    switch (BLP_OPP_CheckValidFileEx(packet, name, sizeof name)) {
    case BLP_OPP_UPDATE: {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d]: File is a BLP_OPP_UPDATE (%s)", slot, name);
        c.announced = BLP_OPP_GetObjectSize(packet);
        c.putCounter++;
        char folder[AZURN_MAX_PATH_SIZE];
        snprintf(folder, sizeof folder, "%s", BLM_FMGT_GetUpdateLocation());
        BLM_FMGT_CreateFolder(folder);
        // The name comes from the remote side, so it is checked before any path is built from it.
        // On a refusal the state is still BLP_OPP_ST_CONNECTED, and terminate_put then has no file
        // to close and sends no update message.
        if (!plain_file_name(name) || name_has_inner_zero(packet) ||
            !create_update_file(slot, name, folder)) {
            OZL_LOG(BT_OPPSERVER, SUP_LOG_ERR, "[%02d]: File creation was refused", slot);
            return kNotAcceptable;
        }
        c.state = BLP_OPP_ST_PUT_UPDATE;
        // The result starts out as good and is settled by terminate_put or abandon_transfer, which
        // clear it on failure before the file is closed.
        c.result = 1;
        notify(MUPDATE_EVT_STARTED, slot);
        return 0;
    }
    case BLP_OPP_SYNCCMD:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d]: File is a BLP_OPP_SYNCCMD (%s)", slot, name);
        c.state = BLP_OPP_ST_PUT_SYNC;
        c.result = 1;
        return 0;
    // BLP_OPP_VCARD and BLP_OPP_SMS also end up here: the name check recognises these kinds, but
    // the server takes only updates and the sync command.
    default:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_ERR, "[%02d]: File is a BLP_OPP_INVALID (%s)", slot, name);
        notify(MFILE_EVT_FILE_FORMAT_NOTSUPPORTED, slot);
        return kUnsupportedMedia;
    }
}

// Handles the body of one put packet according to the state; 0 means it was taken, anything else
// makes process_put end the put with that code. A packet without body data is fine and simply runs
// no loop.
uint8_t put_data(uint16_t slot, BTO_PACKET *packet)
{
    BLP_OPP_CONN &c = conn(slot);
    BtO_API_Packet_Cursor_Reset(packet);
    switch (c.state) {
    case BLP_OPP_ST_ABORT:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d]: Aborting by responding NOTACCEPT", slot);
        return kNotAcceptable;
    case BLP_OPP_ST_PUT_SYNC:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO,
                "[%02d]: Sync data push: accepting data but trashing it", slot);
        return 0;
    case BLP_OPP_ST_PUT_UPDATE: {
        uint8_t *data = nullptr;
        uint16_t length = 0;
        // One packet can hold several body chunks, and each is written in turn. The bytes are
        // counted before the write, but a failed write ends the put as bad, so the count then
        // serves only the log.
        while (BtO_API_Packet_Cursor_GetNextDataChunk(packet, &data, &length)) {
            c.received += length;
            if (BLM_FILE_FileWrite(c.file, data, length) != 0)
                return kInternalError;
            OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d]: File progress: %d/%d bytes (%d%%)", slot,
                    c.received, c.announced, percent(c.received, c.announced));
        }
        return 0;
    }
    default:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN, "[%02d]: %s in wrong state: Should not happen", slot,
                "BLP_OPP_ProcessPutData");
        return kInternalError;
    }
}

// Ends a put from any state and leaves the connection ready for the next one. good is the caller's
// view; the size check below can still turn it into a failure.
void terminate_put(uint16_t slot, bool good)
{
    BLP_OPP_CONN &c = conn(slot);
    c.result = good ? 1 : 0;
    if (c.state == BLP_OPP_ST_PUT_UPDATE) {
        // An announced size has to be met exactly: with 1000 announced and 900 received the result
        // becomes 0 and the file is aborted. Without a usable Length header announced is 0 and
        // there is nothing to compare.
        if (c.announced != 0 && c.received != c.announced)
            c.result = 0;
        BLP_OPP_CloseFile(slot);
    }
    // The state changes only after BLP_OPP_CloseFile, which needs to see BLP_OPP_ST_PUT_UPDATE to
    // send the received or aborted message.
    c.state = BLP_OPP_ST_CONNECTED;
    BtO_API_ClearDataTrafficRequirements(c.obexHandle, 1);
    // From here the connection is idle: unless another put starts and clears this timer,
    // BLP_OPP_XtndTimer_CBack terminates it after BLP_OPP_TIMER_MS.
    arm(BLP_OPP_XtndTimer_CBack, slot);
}

// Turns one put event into its response code. Every way out after the enabled check, except the
// one for a plain BTO_SVEVT_PUT, goes through terminate_put, so a finished, refused or aborted put
// leaves no transfer state behind.
uint8_t process_put(uint16_t slot, uint32_t event, BTO_PACKET *packet)
{
    if (!BLPOPPData.enabled)
        return kForbidden;
    // The first packet can carry headers and body together, so the same packet goes to put_data
    // right after it was prepared.
    uint8_t code = prepare_put(slot, packet);
    if (code == 0)
        code = put_data(slot, packet);
    if (code != 0) {
        terminate_put(slot, false);
        return code;
    }
    switch (event) {
    case BTO_SVEVT_PUT_FINAL:
        terminate_put(slot, true);
        return kSuccess;
    case BTO_SVEVT_PUT_ABORT:
        terminate_put(slot, false);
        return kSuccess;
    case BTO_SVEVT_PUT:
        return kContinue;
    default:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN, "[%02d]: Processing Put: Invalid Put Type (event %d)",
                slot, event);
        // An object without body is neither created nor deleted: nothing of it may stay behind.
        terminate_put(slot, false);
        return kBadRequest;
    }
}

// Serves the built-in card whatever object was asked for. packet is the response being built, not
// the request. The state and getOffset carry the position from one request to the next until the
// whole card is sent.
uint8_t process_get(uint16_t slot, uint32_t event, BTO_PACKET *packet)
{
    BLP_OPP_CONN &c = conn(slot);
    if (c.state == BLP_OPP_ST_ABORT) {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN,
                "[%02d]: Processing Get: Abort state (sending NOTACCEPT)", slot);
        c.state = BLP_OPP_ST_CONNECTED;
        return kNotAcceptable;
    }
    if (c.state == BLP_OPP_ST_CONNECTED) {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_DEBUG, "[%02d]: Processing Get: Preparing", slot);
        // The name goes into the first response only; later ones find the state at BLP_OPP_ST_GET
        // and carry just body data.
        if (!BtO_API_Packet_AddHeader(packet, BTO_HI_NAME, BTO_HDR_FORM_UTF8, kCardName, 0))
            return kInternalError;
        c.state = BLP_OPP_ST_GET;
        c.getOffset = 0;
    } else if (c.state != BLP_OPP_ST_GET) {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN,
                "[%02d]: Processing Get: Incorrect state (sending PRECONDFAIL)", slot);
        return kPreconditionFailed;
    }
    switch (event) {
    case BTO_SVEVT_GET_FINAL: {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_DEBUG, "[%02d]: Processing Get: DATA", slot);
        const uint16_t total = sizeof kCard; // the card and its zero byte
        // As much as fits goes into this response. If a card took 300 bytes and the packet
        // accepted 200, the offset would become 200 with a continue answer, and the next request
        // would send the other 100 and get success.
        const uint16_t n = BtO_API_Packet_AddBody(packet, BTO_HDR_FORM_RAW, kCard + c.getOffset,
                                                  static_cast<uint16_t>(total - c.getOffset));
        // Nothing added means no progress: answering continue here could keep the peer asking
        // forever. The state goes back so that the next get starts from the beginning.
        if (n == 0) {
            c.state = BLP_OPP_ST_CONNECTED;
            return kInternalError;
        }
        c.getOffset = static_cast<uint16_t>(c.getOffset + n);
        if (c.getOffset >= total) {
            c.state = BLP_OPP_ST_CONNECTED;
            OZL_LOG(BT_OPPSERVER, SUP_LOG_DEBUG,
                    "[%02d]: Processing Get: No more data to send (sending OK)", slot);
            return kSuccess;
        }
        OZL_LOG(BT_OPPSERVER, SUP_LOG_DEBUG,
                "[%02d]: Processing Get: More data to send (sending CONT)", slot);
        return kContinue;
    }
    case BTO_SVEVT_GET_ABORT:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_DEBUG, "[%02d]: Processing Get: ABORT", slot);
        c.state = BLP_OPP_ST_CONNECTED;
        return kSuccess;
    case BTO_SVEVT_GET:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_DEBUG, "[%02d]: Processing Get: NODATA", slot);
        return kContinue;
    default:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN, "[%02d]: Processing Get: Invalid Get Type (event %d)",
                slot, event);
        return kBadRequest;
    }
}

// A transfer still under way when its connection ends has failed: its file goes.
void abandon_transfer(uint16_t slot)
{
    if (conn(slot).state >= BLP_OPP_ST_GET)
        conn(slot).result = 0;
    BLP_OPP_CloseFile(slot);
}

// Answers the allocation event, either way, with BtO_API_ConfirmAlloc. The slot number handed over
// on success is what BLP_OPP_ObexServerCb expects as its last argument in later events; a refused
// connection gets a value that is no valid slot.
void create_connection(uint16_t handle)
{
    OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "Incoming connection ");
    const uint16_t user = BtO_API_GetUserHandle(handle);
    if (user == BLP_OPP_NO_SLOT) {
        BtO_API_ConfirmAlloc(handle, 0, BLP_OPP_NO_SLOT);
        return;
    }
    const uint16_t slot = BLP_OPP_AllocConn(handle);
    if (slot == BLP_OPP_NO_SLOT) {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_ERR, "Error Could not allocated OPP Slot for OBEX [%02d]",
                handle - BTO_CONN_ID_BASE);
        BtO_API_ConfirmAlloc(handle, 0, 0xFFFFFFFFu);
        return;
    }
    OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d]: OPP Slot allocated for OBEX[%02d]", slot,
            handle - BTO_CONN_ID_BASE);
    conn(slot).user = user;
    BLM_USER_AddTask(user, BLP_OPP_USER_TASK, 1, 0);
    BtO_API_ConfirmAlloc(handle, 1, slot);
}

// Takes a slot down in a fixed order: the state only picks the log text, then the file is settled,
// the timers are cleared, the slot is freed and the engine gets its confirmation last.
void dispose_connection(uint16_t handle, uint16_t slot)
{
    BLP_OPP_CONN &c = conn(slot);
    OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d]: Disposing of OPP Instance", slot);
    switch (c.state) {
    case BLP_OPP_ST_ALLOCATED:
        break;
    case BLP_OPP_ST_CONNECTED:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN,
                "[%02d]: Brutal disconnection during open OPP connection (no transfer)", slot);
        break;
    case BLP_OPP_ST_PUT_SYNC:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN, "[%02d]: Brutal disconnection during Put Sync Command",
                slot);
        break;
    case BLP_OPP_ST_PUT_UPDATE:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN, "[%02d]: Brutal disconnection during Update Put", slot);
        break;
    case BLP_OPP_ST_ABORT:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN, "[%02d]: Brutal disconnection during Abort", slot);
        break;
    default:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN,
                "[%02d]: Brutal disconnection during Unknown State (%d)", slot, c.state);
    }
    abandon_transfer(slot);
    push_cancel_timers(slot);
    // The user handle is kept aside because BLP_OPP_FreeConn resets it, and the task added in
    // create_connection still has to be removed for that user.
    const uint16_t user = c.user;
    BLP_OPP_FreeConn(slot);
    BLM_USER_DeleteTask(user, BLP_OPP_USER_TASK);
    BtO_API_ConfirmDispose(handle);
}

// Accepts an OBEX connect only on a slot that is not connected yet, so a second connect without a
// disconnect in between is a bad request.
uint8_t connect(uint16_t slot)
{
    BLP_OPP_CONN &c = conn(slot);
    OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d]: Remote Connection Request", slot);
    if (c.state != BLP_OPP_ST_ALLOCATED) {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN, "OPP Server in wrong State");
        return kBadRequest;
    }
    if (!c.accepting) {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN, "OPP Server is not accepting connections");
        return kUnavailable;
    }
    c.state = BLP_OPP_ST_CONNECTED;
    return kSuccess;
}

// Indexed by event minus BTO_SVEVT_SETPATH, so the order here has to follow the event values from
// SETPATH to SETPERMISSIONS. A new event in that range needs its text at the same place.
const char *const kForbiddenRequests[] = {
    "[%02d]: Remote SetPath Request (Forbidden)",
    "[%02d]: Remote MakePath Request (Forbidden)",
    "[%02d]: Remote ResetPath Request (Forbidden)",
    "[%02d]: Remote BackupPath Request (Forbidden)",
    "[%02d]: Remote Move Request (Forbidden)",
    "[%02d]: Remote Copy Request (Forbidden)",
    "[%02d]: Remote SetPermissions Request (Forbidden)",
};

// The answer to one event of a known slot; a Get's answer goes with its own packet.
uint8_t answer(uint16_t slot, uint32_t event, BTO_PACKET *packet)
{
    switch (event) {
    case BTO_SVEVT_CONNECT:
        return connect(slot);
    case BTO_SVEVT_DISCONNECT:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d]: Remote Disconnection Request", slot);
        // The slot stays taken and a new connect is possible on it; only BTO_EVT_DISPOSED gives it
        // back.
        conn(slot).state = BLP_OPP_ST_ALLOCATED;
        return kSuccess;
    case BTO_SVEVT_SETPATH:
    case BTO_SVEVT_MAKEPATH:
    case BTO_SVEVT_RESETPATH:
    case BTO_SVEVT_BACKUPPATH:
    case BTO_SVEVT_MOVE:
    case BTO_SVEVT_COPY:
    case BTO_SVEVT_SETPERMISSIONS:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN, kForbiddenRequests[event - BTO_SVEVT_SETPATH], slot);
        return kForbidden;
    case BTO_SVEVT_PUT:
    case BTO_SVEVT_PUT_FINAL:
    case BTO_SVEVT_PUT_CREATE_EMPTY:
    case BTO_SVEVT_PUT_DELETE:
    case BTO_SVEVT_PUT_ABORT:
        return process_put(slot, event, packet);
    default:
        OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN, "[%02d]: Unknown Command (Forbidden)", slot);
        AZURN_CHECK(false, "FALSE");
        return kForbidden;
    }
}

} // namespace

extern "C" {

BLP_OPP_MODULE BLPOPPData;

void BLP_OPP_Init(void)
{
    if (push_initialised)
        return;
    // The wipe comes before the flags and locks are initialised, as it would destroy them
    // afterwards. A second call returns early for the same reason.
    memset(&BLPOPPData, 0, sizeof BLPOPPData);
    for (BLP_OPP_CONN &c : BLPOPPData.conns) {
        sup_flag_init(&c.event);
        sup_mutex_init(&c.lock, 0);
        reset(c);
    }
    BLPOPPData.ulHandle = BLPOPPData.spare = BTO_NONE;
    push_initialised = true;
    OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "OPP module initialized.");
}

// Starting a running module restarts it. Callbacks are cleared here, so BLP_OPP_RegisterCallbacks
// has to be called after each start.
void BLP_OPP_Start(void)
{
    AZURN_CHECK(push_initialised, "IsOPP_Initialized == TRUE");
    if (BLPOPPData.running)
        BLP_OPP_Stop();
    char folder[AZURN_MAX_PATH_SIZE];
    if (BLM_FMGT_getModulePath(kObjectPushModule, nullptr, folder, sizeof folder) != nullptr &&
        !BLM_FMGT_FolderExist(folder))
        BLM_FMGT_CreateFolder(folder);
    for (uint16_t slot = 0; slot < BLP_OPP_MAX_CONN; slot++)
        BLP_OPP_FreeConn(slot);
    BLPOPPData.callbacks[0] = BLPOPPData.callbacks[1] = nullptr;
    // Pushes are enabled before the server is registered, so one that arrives right after the
    // registration is not turned away.
    BLPOPPData.enabled = 1;
    BLPOPPData.ulHandle =
        BtO_API_RegisterUL(BLP_OPP_SERVICE, BLP_OPP_PROTOCOL_MASK, BLP_OPP_PSM, BLP_OPP_SCN,
                           BLP_OPP_ObexServerCb, BLP_OPP_SECURITY_LEVEL);
    BLPOPPData.spare = BTO_NONE;
    BLP_OPP_EnableObjectPush(1);
    BLPOPPData.running = 1;
    OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "OPP module started.");
}

// Takes no new work first, then ends what is there: files are settled while the slots still hold
// their user handles, because the messages need them, and only then are all slots freed.
void BLP_OPP_Stop(void)
{
    BLPOPPData.running = 0;
    BLP_OPP_EnableObjectPush(0);
    BtO_API_UnregisterUL(BLPOPPData.ulHandle);
    BLPOPPData.ulHandle = BTO_NONE;
    for (uint16_t slot = 0; slot < BLP_OPP_MAX_CONN; slot++) {
        if (conn(slot).obexHandle == BLP_OPP_NO_SLOT)
            continue;
        BtO_API_Terminate(conn(slot).obexHandle);
        abandon_transfer(slot);
    }
    for (uint16_t slot = 0; slot < BLP_OPP_MAX_CONN; slot++)
        BLP_OPP_FreeConn(slot);
    OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "OPP module stopped.");
}

// Only an initialised and stopped module is torn down; otherwise nothing changes. Afterwards
// BLP_OPP_Init has to run again, as the flags and locks are gone.
void BLP_OPP_Destroy(void)
{
    if (!push_initialised) {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_ERR,
                "Called destroy on clear OPP data. (Missing OPP Init First)");
        return;
    }
    if (BLPOPPData.running) {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_ERR,
                "Called OPP module Destroy ; missing OPP stop before that.");
        return;
    }
    for (const BLP_OPP_CONN &c : BLPOPPData.conns)
        if (c.obexHandle != BLP_OPP_NO_SLOT) {
            OZL_LOG(BT_OPPSERVER, SUP_LOG_WARN,
                    "Dangerous OPP destroy because connection was not free (Clearing everything "
                    "anyway)");
            break;
        }
    for (BLP_OPP_CONN &c : BLPOPPData.conns) {
        reset(c);
        sup_flag_destroy(&c.event);
        sup_mutex_destroy(&c.lock);
    }
    OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "OPP Data destroyed.");
    push_initialised = false;
}

// Keeps two switches in step: the flag that process_put checks and the forbidden state of the
// service, which is its inverse. It does not ask usable(), because BLP_OPP_Start calls it before
// running is set and BLP_OPP_Stop after it is cleared.
void BLP_OPP_EnableObjectPush(uint32_t enable)
{
    BLPOPPData.enabled = enable != 0 ? 1 : 0;
    BtS_Set_ForbiddenServices(kForbiddenUpper, kForbiddenLower, enable != 0 ? 0 : 1, 1);
}

uint32_t BLP_OPP_IsObjectPushEnabled(void)
{
    return usable() ? BLPOPPData.enabled : 0;
}

// Works on the handle from the registration, so the module must be running. BLP_OPP_Start
// registers with BLP_OPP_SECURITY_LEVEL again, so the choice has to be repeated after a restart.
void BLP_OPP_AllowUnpairedDevices(uint32_t allow)
{
    if (!usable())
        return;
    if (BtO_API_ChangeULSecurityLevel(BLPOPPData.ulHandle, allow != 0 ? 0 : BLP_OPP_SECURITY_LEVEL))
        OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "Changing OBEX Security Level Successful");
    else
        OZL_LOG(BT_OPPSERVER, SUP_LOG_ERR, "Changing OBEX Security Level Failed");
}

uint32_t BLP_OPP_RegisterCallbacks(BLP_OPP_AppCallback first, BLP_OPP_AppCallback second)
{
    if (!usable())
        return 1;
    BLPOPPData.callbacks[0] = first;
    BLPOPPData.callbacks[1] = second;
    return 0;
}

void BLP_OPP_AcceptConn(uint16_t slot)
{
    if (usable() && AZURN_CHECK(slot < BLP_OPP_MAX_CONN, "connidx < BLP_OPP_MAX_CONN"))
        conn(slot).accepting = 1;
}

// Asks each open connection to stop rather than cutting it at once: the next put or get packet is
// answered with not acceptable. The timer terminates the connection in case the peer sends nothing
// more.
void BLP_OPP_Abort(void)
{
    if (!usable())
        return;
    for (uint16_t slot = 0; slot < BLP_OPP_MAX_CONN; slot++) {
        BLP_OPP_CONN &c = conn(slot);
        if (c.obexHandle == BLP_OPP_NO_SLOT)
            continue;
        c.state = BLP_OPP_ST_ABORT;
        c.putCounter = 0;
        arm(BLP_OPP_AbortTimeout_Cb, slot);
    }
}

const uint8_t *BLP_OPP_GetRemoteAddr(uint16_t slot)
{
    if (!usable() || slot >= BLP_OPP_MAX_CONN || conn(slot).obexHandle == BLP_OPP_NO_SLOT)
        return nullptr;
    return BtO_API_GetRemoteAddr(conn(slot).obexHandle);
}

void BLP_ObjectPush_Main(uint32_t message)
{
    if (message == SUP_MSG_END)
        BLP_OPP_Abort();
}

// Takes the first free slot and resets it before use, so nothing of an earlier connection shows
// through. Returns BLP_OPP_NO_SLOT when all are taken.
uint16_t BLP_OPP_AllocConn(uint16_t obexHandle)
{
    for (uint16_t slot = 0; slot < BLP_OPP_MAX_CONN; slot++) {
        BLP_OPP_CONN &c = conn(slot);
        if (c.obexHandle != BLP_OPP_NO_SLOT)
            continue;
        reset(c);
        c.obexHandle = obexHandle;
        c.accepting = 1;
        return slot;
    }
    return BLP_OPP_NO_SLOT;
}

void BLP_OPP_FreeConn(uint16_t slot)
{
    if (slot < BLP_OPP_MAX_CONN)
        reset(conn(slot));
}

uint16_t BLP_OPP_FindConn_ByObexConnId(uint16_t obexHandle)
{
    // The second test keeps a search for BLP_OPP_NO_SLOT from finding a free slot, since free
    // slots hold that very value.
    for (uint16_t slot = 0; slot < BLP_OPP_MAX_CONN; slot++)
        if (conn(slot).obexHandle == obexHandle && obexHandle != BLP_OPP_NO_SLOT)
            return slot;
    return BLP_OPP_NO_SLOT;
}

uint16_t BLP_OPP_FindConn_ByUserHandle(uint16_t user)
{
    for (uint16_t slot = 0; slot < BLP_OPP_MAX_CONN; slot++)
        if (conn(slot).obexHandle != BLP_OPP_NO_SLOT && conn(slot).user == user)
            return slot;
    return BLP_OPP_NO_SLOT;
}

uint16_t BLP_OPP_FindConn_BySyncUserHandle(uint16_t user)
{
    for (uint16_t slot = 0; slot < BLP_OPP_MAX_CONN; slot++)
        if (conn(slot).obexHandle != BLP_OPP_NO_SLOT && conn(slot).syncUser == user)
            return slot;
    return BLP_OPP_NO_SLOT;
}

// The value decides how BLP_OPP_CloseFile treats the file: non-zero closes it as complete, zero
// aborts it. terminate_put overwrites it at the end of a put.
void BLP_OPP_SetOPPResult(uint16_t slot, uint8_t value)
{
    if (slot < BLP_OPP_MAX_CONN)
        conn(slot).result = value;
}

// Returns 0 on success and 1 on failure. The slot's file is overwritten without being closed, so a
// file still held has to be closed first, as prepare_put does.
uint32_t BLP_OPP_OpenFile(uint16_t slot, uint32_t category, const char *name, const char *folder)
{
    if (slot >= BLP_OPP_MAX_CONN)
        return 1;
    // Created, never opened through whatever already has the name.
    const int32_t file = BLM_FILE_FileOpen(category, name, folder, "wbx", 0);
    if (file < 0)
        return 1;
    conn(slot).file = file;
    return 0;
}

// May be called at any time and more than once: without an open file it does nothing. The result
// has to be settled before the call, and a message is sent only while the state is
// BLP_OPP_ST_PUT_UPDATE.
void BLP_OPP_CloseFile(uint16_t slot)
{
    if (slot >= BLP_OPP_MAX_CONN || conn(slot).file == BLP_OPP_NO_FILE)
        return;
    BLP_OPP_CONN &c = conn(slot);
    const bool update = c.state == BLP_OPP_ST_PUT_UPDATE;
    if (c.result) {
        BLM_FILE_FileClose(c.file, nullptr);
        if (update)
            notify(MUPDATE_EVT_RECEIVED, slot);
        OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d]: File Complete (Got %d bytes on %d)", slot,
                c.received, c.announced);
    } else {
        BLM_FILE_FileAbort(c.file, 1);
        if (update)
            notify(MUPDATE_EVT_ABORTED, slot);
        OZL_LOG(BT_OPPSERVER, SUP_LOG_ERR, "[%02d]: File Error/Abort (Got %d bytes on %d)", slot,
                c.received, c.announced);
    }
    c.file = BLP_OPP_NO_FILE;
}

uint32_t BLP_OPP_GetObjectSize(BTO_PACKET *packet)
{
    uint16_t position = BTO_NONE, size = 0, copied = 0;
    uint32_t value = 0;
    // A missing header, a size above kLengthMax or a failed extraction all give 0, which
    // terminate_put takes as "size unknown".
    if (!BtO_API_Packet_FindHeader(packet, BTO_HI_LENGTH, &position, &size) || size > kLengthMax ||
        !BtO_API_Packet_ExtractHeaderPayload(packet, position, size, &value, sizeof value, &copied))
        return 0;
    return value;
}

// Sorts an object by its name alone, not by its content, and hands the converted name back to the
// caller.
uint32_t BLP_OPP_CheckValidFileEx(BTO_PACKET *packet, char *name, uint32_t size)
{
    if (!AZURN_CHECK(name != nullptr && size != 0, "name"))
        return BLP_OPP_INVALID;
    // The name is made empty before anything can fail, because prepare_put logs it for invalid
    // objects too.
    name[0] = '\0';
    uint16_t position = BTO_NONE, length = 0, copied = 0;
    uint8_t raw[BLP_OPP_NAME_SIZE];
    if (!BtO_API_Packet_FindHeader(packet, BTO_HI_NAME, &position, &length) ||
        length >= BLP_OPP_NAME_SIZE)
        return BLP_OPP_INVALID;
    BtO_API_Packet_ExtractHeaderPayload(packet, position, length, raw, sizeof raw, &copied);
    BLM_Util_Convert_UnicodeToUTF8(raw, name, copied, size);
    // The sync command is compared as a whole name and before the extensions, since its ".txt"
    // would otherwise make it invalid.
    if (strcmp(name, kSyncCommand) == 0)
        return BLP_OPP_SYNCCMD;
    const char *dot = BLM_FMGT_GetExtension(name);
    if (dot == nullptr || name[0] == '.')
        return BLP_OPP_INVALID;
    const char *extension = dot + 1;
    if (strcasecmp(extension, "vcf") == 0)
        return BLP_OPP_VCARD;
    // Only the first three letters count, and in lower case: "a.kfw" and "a.kfw2" are updates,
    // "a.KFW" is not.
    if (strncmp(extension, "kfw", 3) == 0)
        return BLP_OPP_UPDATE;
    if (strcasecmp(extension, "gz") == 0) {
        // The extension before ".gz": between the dot before it and it.
        const char *previous = dot;
        // Walks back from the last dot to just behind the one before it. In "fw.kfw.gz" it starts
        // at index 6 and stops at 3, where "kfw" begins. In "kfw.gz" it reaches the start of the
        // name without meeting a dot, so that is no update.
        while (previous > name && previous[-1] != '.')
            previous--;
        if (previous > name && strncmp(previous, "kfw", 3) == 0)
            return BLP_OPP_UPDATE;
    }
    if (strcasecmp(extension, "sms") == 0)
        return BLP_OPP_SMS;
    return BLP_OPP_INVALID;
}

void BLP_OPP_ObexServerCb(uint16_t obexHandle, uint32_t event, BTO_PACKET *packet, uint16_t,
                          uint32_t slot)
{
    if (event == BTO_EVT_ALLOCATED) {
        create_connection(obexHandle);
        return;
    }
    if (slot >= BLP_OPP_MAX_CONN) {
        OZL_LOG(BT_OPPSERVER, SUP_LOG_ERR,
                "OPP Server: invalid connid/blob in callback: discarding");
        // A connection refused at allocation still goes back to the engine at its end.
        if (event == BTO_EVT_DISPOSED)
            BtO_API_ConfirmDispose(obexHandle);
        else
            BtO_API_SendResponse(obexHandle, nullptr, kInternalError);
        return;
    }
    // Narrowed only after the range check: a value of 65536 would otherwise turn into slot 0.
    const uint16_t s = static_cast<uint16_t>(slot);
    if (event == BTO_EVT_DISPOSED) {
        dispose_connection(obexHandle, s);
        return;
    }
    // The range test relies on the get events having consecutive values. Gets are handled apart
    // from the rest because their answer needs a packet of its own to carry the name and the card.
    if (event >= BTO_SVEVT_GET && event <= BTO_SVEVT_GET_ABORT) {
        BTO_PACKET *response = nullptr;
        if (!BtO_API_Packet_Alloc(obexHandle, &response)) {
            BtO_API_SendResponse(obexHandle, nullptr, kInternalError);
            return;
        }
        // process_get runs while the arguments are evaluated, so the response is filled before it
        // is sent. It is freed here whatever the answer was.
        BtO_API_SendResponse(obexHandle, response, process_get(s, event, response));
        BtO_API_Packet_Free(response);
        return;
    }
    BtO_API_SendResponse(obexHandle, nullptr, answer(s, event, packet));
}

void BLP_OPP_XtndTimer_CBack(uint32_t message, uint32_t slot)
{
    if (message != kOneShot || slot >= BLP_OPP_MAX_CONN)
        return;
    OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d] BLP_OPP_XtndTimer_CBack", slot);
    // An address is returned only if the module is running and the slot holds a connection, so
    // this also covers a slot that was freed in the meantime.
    if (BLP_OPP_GetRemoteAddr(static_cast<uint16_t>(slot)) != nullptr)
        BtO_API_Terminate(conn(static_cast<uint16_t>(slot)).obexHandle);
}

// The end of the wait begun by BLP_OPP_Abort: a connection that is still there is terminated, even
// if its transfer was already refused in between.
void BLP_OPP_AbortTimeout_Cb(uint32_t, uint32_t slot)
{
    OZL_LOG(BT_OPPSERVER, SUP_LOG_INFO, "[%02d] BLP_OPP_AbortTimeout_Cb", slot);
    if (!AZURN_CHECK(slot < BLP_OPP_MAX_CONN, "connidx < BLP_OPP_MAX_CONN"))
        return;
    if (conn(static_cast<uint16_t>(slot)).obexHandle != BLP_OPP_NO_SLOT)
        BtO_API_Terminate(conn(static_cast<uint16_t>(slot)).obexHandle);
}

} // extern "C"
