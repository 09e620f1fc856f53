// The firmware upload over RFCOMM: the phone asks on the update service's GATT command
// characteristic, gets the controller's address, and sends the file over the hidden server
// channel 21 in checked packets; the file lands under "/update/" with the model's name while
// "inhibit.update" holds the system daemon off.
#include "bls_rfcomm_update.h"

#include "app_low_energy_context.h"
#include "relay_k7_released.h"
#include "relay_log.h"
#include "relay_state.h"

#include "azurn_k7_scope.h"
#include "azurn_locked.h"
#include "blm_gatt_tools.h"
#include "blp_gatt_server.h"
#include "BLS_Generic_Attribute_Server.h"
#include "blt_api.h"
#include "blt_api_query.h"
#include "bt_hci_scan.h"
#include "bt_sdp_db.h"
#include "kutils/sys_prop.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace
{

// Steps and signals of one worker, shared through update.events. kStarted and kStopped go from the
// worker to whoever waits for it; the others are orders to the worker, and each step returns the
// flag of the step to run next.
enum : uint32_t {
    kStarted = 0x01,
    kStartRequest = 0x02,
    kOpenSession = 0x04,
    kNextPacket = 0x08,
    kCloseSession = 0x10,
    kStop = 0x40,
    kStopped = 0x80,
};

constexpr uint8_t kChannel = 21;
constexpr uint16_t kFirstHandle = 304;
constexpr uint16_t kValueMax = 133;
constexpr uint32_t kPayloadMax = 1000;
/* The prefix and the two check bytes around a data packet's file bytes. */
constexpr uint32_t kPrefix = 7;
// 7 + 2 = 9. A payload of exactly 9 bytes passes as an empty packet and leaves the received count
// as it was.
constexpr uint32_t kPayloadMin = kPrefix + 2;
constexpr size_t kSizeDigits = 31;
constexpr uint8_t kOpen = 0x00, kData = 0x80, kClose = 0x01;

// State shared by the GATT callback, the disconnection handler and the worker. The lock covers the
// file, the counters and the running mark; conn goes without it, because after Init only the
// worker touches it.
struct Update {
    sup_mutex lock;
    uint16_t service, end;
    uint16_t command, notify, configuration;
    uint8_t created;
    // Set by the worker itself and cleared in end_worker, both under the lock. While it is 1, a
    // new command reuses the thread instead of creating one.
    uint8_t running;
    sup_thread_handle worker;
    sup_thread thread;
    sup_flag events;
    uint8_t channel;
    int32_t conn;
    // Path before board() maps it. The longest name from file_of takes 27 bytes with its
    // terminator, so it fits.
    char file[33];
    FILE *out;
    /* The file is on disk and the phone has not been told it is whole: an end removes it. */
    bool unconfirmed;
    // expected comes from the command's decimal size; received counts file bytes alone, without
    // headers, prefixes or check bytes. Reaching expected is what ends the data phase.
    uint64_t expected, received;
};

Update update;
bool initialised;
uint8_t commandValue[kValueMax], notifyValue[kValueMax];

const char *file_of(uint8_t productType)
{
    switch (productType) {
    case APP_PRODUCT_NOXLET:
        return "/update/Noxlet.kfw";
    case APP_PRODUCT_HAULET:
        return "/update/Haulet.kfw";
    case APP_PRODUCT_AQUILO:
        return "/update/Aquilo.kfw";
    case APP_PRODUCT_TAZZO:
        return "/update/Tazzo.kfw";
    case APP_PRODUCT_KAVEL:
        return "/update/Kavel.kfw";
    default:
        return "/update/wheelix_update.kfw";
    }
}

std::string board(const char *path)
{
    return ozl::board_path(path);
}

// Holds the stack's context just for this call, so the worker doesn't keep it while it waits for
// the phone.
void set_scan(uint16_t mode)
{
    AzurnK7Scope stack;
    BtH_SetDiscMode(mode);
}

uint32_t accept_read(uint16_t, uint16_t, uint8_t *, uint16_t *)
{
    return 0;
}

// Registers service, command characteristic, notify characteristic and its client configuration in
// that order, since each takes the next handles. It stops at the first failure and leaves what is
// already registered for the caller to remove.
bool create_service()
{
    BLP_GATT_ATTRIBUTE_PERMISSIONS w{}, rwn{}, rw{};
    BLM_GATT_ToolsCreateAndPatchPermissions(&w, nullptr, 0, 1, 0, 0);
    BLM_GATT_ToolsCreateAndPatchPermissions(&rwn, nullptr, 1, 1, 1, 0);
    BLM_GATT_ToolsCreateAndPatchPermissions(&rw, nullptr, 1, 1, 0, 0);
    BLP_GATT_ATTRIBUTE_VALUE command{}, notify{};
    BLP_GATT_API_CreateAttributeValue(&command, nullptr, BlsRfCommUpdateNotifyWriteCallBack,
                                      nullptr, 1, kValueMax, commandValue, 1);
    BLP_GATT_API_CreateAttributeValue(&notify, accept_read, BlsRfCommUpdateNotifyWriteCallBack,
                                      nullptr, 1, kValueMax, notifyValue, 1);
    if (BLP_GATT_API_Server_RegisterService(&update.service, 1, AppLowEnergyUuid(0xFE00)) != 0 ||
        BLP_GATT_API_Server_RegisterCharacteristic(&update.command, 0x0C, AppLowEnergyUuid(0xFE01),
                                                   &w, &command) != 0)
        return false;
    // Leaves one handle unused between the command characteristic and the notify characteristic.
    BLP_GATT_API_Server_SetCurrentHandle(
        static_cast<uint16_t>(BLP_GATT_API_Server_GetCurrentHandle() + 1));
    return BLP_GATT_API_Server_RegisterCharacteristic(
               &update.notify, 0x1E, AppLowEnergyUuid(0xFE02), &rwn, &notify) == 0 &&
           BLP_GATT_API_Server_RegisterCharacteristicClientConfiguration(
               &update.configuration, BlsRfCommUpdateNotifyWriteCallBack, &rw) == 0;
}

// Puts 0xFFFF in each handle for "not registered", so after a failed registration the command
// handle no longer points at an attribute that was removed.
void reset_handles()
{
    update.service = update.end = update.command = update.notify = update.configuration = 0xFFFF;
    update.channel = 255;
    update.conn = BLT_API_INVALID_CONNHANDLE;
}

// The 3-byte header {size high, size low, type}; false after logging a read failure.
bool read_header(uint8_t (&header)[3], int32_t timeoutMs, const char *failure)
{
    uint32_t length = sizeof header;
    const uint32_t result = BLT_API_Read(update.conn, header, &length, timeoutMs);
    if (result != BLT_API_OK || length != sizeof header) {
        RELAY_LOG(RELAY_LOG_WARNING, failure, result);
        return false;
    }
    return true;
}

bool echo(const uint8_t (&header)[3])
{
    uint32_t length = sizeof header;
    const uint32_t result = BLT_API_Write(update.conn, header, &length, 1000);
    if (result != BLT_API_OK) {
        RELAY_LOG(RELAY_LOG_WARNING, "RfComm: write failed (%d)", result);
        return false;
    }
    return true;
}

// The size is big-endian and counts the header's own 3 bytes. {0x03, 0xEB, 0x80} gives 0x03EB =
// 1003: 1000 bytes of payload, of which 1000 - 9 = 991 belong to the file. A bare open or close
// header therefore has size 3.
uint16_t size_of(const uint8_t (&header)[3])
{
    return static_cast<uint16_t>(header[0] << 8 | header[1]);
}

// Sets the inhibit property before the phone learns the address, so the daemon is already held off
// when data can arrive. The property stays "1" after a completed transfer, until end_worker resets
// it.
uint32_t start_request()
{
    sys_prop_set("inhibit.update", "1");
    // One leading 0x03 byte, then the 6 bytes of the Bluetooth address.
    uint8_t message[7] = {0x03};
    BLT_API_GetLocalBluetoothAddr(message + 1);
    {
        AzurnK7Scope stack;
        BLP_GATT_API_Server_SetCharacteristicValueContent(update.notify, message, sizeof message,
                                                          1);
    }
    return kOpenSession;
}

// Waits up to 5 seconds for the phone, then expects an open header and sends it back unchanged as
// the go-ahead. Each failure returns kStop, and end_worker then closes the connection and restores
// the scan mode.
uint32_t open_session()
{
    RELAY_LOG(RELAY_LOG_INFO, "RfComm: Open session");
    set_scan(3);
    const int32_t conn = BLT_API_WaitConnection(kChannel, 5000);
    if (conn == BLT_API_INVALID_CONNHANDLE) {
        RELAY_LOG(RELAY_LOG_WARNING, "RfComm: connection failed");
        return kStop;
    }
    RELAY_LOG(RELAY_LOG_INFO, "RfComm: connection %d", conn);
    // Stored before the first read, so that a failure from here on lets end_worker close the
    // connection.
    update.conn = conn;
    BLT_API_AcceptConnection(conn);
    uint8_t header[3];
    if (!read_header(header, 2000, "RfComm: read failed (%d)"))
        return kStop;
    if (size_of(header) != 3 || header[2] != kOpen) {
        RELAY_LOG(RELAY_LOG_WARNING, "RfComm: Wrong header[%d] msgSize %d ; type %d", 3,
                  size_of(header), header[2]);
        return kStop;
    }
    if (!echo(header))
        return kStop;
    AzurnLocked guard(update.lock);
    update.received = 0;
    return kNextPacket;
}

// Takes one packet: header, payload, signature, then the write to the file. Nothing is sent back
// and nothing is retried; a short read, a wrong type or a bad signature ends the whole upload.
uint32_t next_packet()
{
    uint8_t header[3];
    if (!read_header(header, 500, "RfComm: read header failed (%d)"))
        return kStop;
    if (header[2] != kData) {
        RELAY_LOG(RELAY_LOG_WARNING, "RfComm: Wrong header[%d] msgSize %d ; type %d", 3,
                  size_of(header), header[2]);
        return kStop;
    }
    // Kept signed on purpose: a header size below 3 gives a negative payload (0 - 3 = -3), which
    // the lower limit rejects. As an unsigned value it would wrap to a huge number.
    const int32_t payload = size_of(header) - 3;
    if (payload > static_cast<int32_t>(kPayloadMax)) {
        RELAY_LOG(RELAY_LOG_WARNING, "RfComm: packet length too high %d/%d", payload, kPayloadMax);
        return kStop;
    }
    // A payload without its prefix and check bytes carries no file data to count.
    if (payload < static_cast<int32_t>(kPayloadMin)) {
        RELAY_LOG(RELAY_LOG_WARNING, "RfComm: packet length too low %d/%d", payload, kPayloadMin);
        return kStop;
    }
    // Both limits are checked before this buffer is filled, so the read asks for at most 1000
    // bytes.
    uint8_t data[kPayloadMax];
    uint32_t length = static_cast<uint32_t>(payload);
    const uint32_t result = BLT_API_Read(update.conn, data, &length, 100);
    if (result != BLT_API_OK) {
        RELAY_LOG(RELAY_LOG_WARNING, "RfComm: read data failed (%d)", result);
        return kStop;
    }
    if (length != static_cast<uint32_t>(payload)) {
        RELAY_LOG(RELAY_LOG_WARNING, "RfComm: Wrong data size %d (expected %d)", length, payload);
        return kStop;
    }
    if (!BlsRfCommUpdateCheckSignature(data, length))
        return kStop;
    const uint32_t bytes = length - kPayloadMin;
    // Taken after the blocking reads, so a command or a disconnection need not wait for the
    // phone's data.
    AzurnLocked guard(update.lock);
    update.received += bytes;
    // Skips the 7 prefix bytes, which the signature covers but nobody interprets. A closed file
    // counts as 0 written and so fails any packet that carries data.
    const size_t written = update.out != nullptr ? fwrite(data + kPrefix, 1, bytes, update.out) : 0;
    if (written != bytes) {
        RELAY_LOG(RELAY_LOG_WARNING, "RfComm: write file failed (%d/%d)", static_cast<int>(written),
                  bytes);
        return kStop;
    }
    // With expected = 2000, packets of 991, 991 and 18 file bytes bring received to 991, 1982 and
    // 2000; the third one moves on to the close step.
    return update.received >= update.expected ? kCloseSession : kNextPacket;
}

// Under the lock. Closes the file; false when what it was given may not all be on disk (a full
// disk fails the last buffer's write, the flush or the close, not the earlier writes).
bool close_file()
{
    FILE *out = update.out;
    // Cleared before closing, so that drop_file in end_worker can't close the same stream a second
    // time.
    update.out = nullptr;
    if (out == nullptr)
        return false;
    // fflush moves stdio's buffer to the kernel, and fsync then moves it to the disk, so the order
    // matters. Each call stands left of its &&, so all three run even after a failure and the
    // stream is closed in any case.
    bool whole = fflush(out) == 0;
    whole = fsync(fileno(out)) == 0 && whole;
    whole = fclose(out) == 0 && whole;
    return whole;
}

// Under the lock. Closes a file that is thrown away or written anew: nothing to wait for.
void drop_file()
{
    if (update.out != nullptr)
        fclose(update.out);
    update.out = nullptr;
}

// Waits up to 7 seconds for the close header, then makes the file durable, echoes, and only after
// that clears unconfirmed. If the file or the echo fails, kStop leads to end_worker, which removes
// the file the phone was never told about.
uint32_t close_session()
{
    RELAY_LOG(RELAY_LOG_INFO, "RfComm: Close session");
    uint8_t header[3];
    if (!read_header(header, 7000, "RfComm: read failed (%d)"))
        return kStop;
    if (size_of(header) != 3 || header[2] != kClose) {
        RELAY_LOG(RELAY_LOG_WARNING, "Wrong header[%d] : msgSize %d ; type %d", 3, size_of(header),
                  header[2]);
        return kStop;
    }
    // The echo confirms the upload: the file must be whole on disk first.
    {
        AzurnLocked guard(update.lock);
        if (!close_file()) {
            RELAY_LOG(RELAY_LOG_WARNING, "RfComm: write file failed (%s)", strerror(errno));
            return kStop;
        }
    }
    if (!echo(header))
        return kStop;
    RELAY_LOG(RELAY_LOG_INFO, "RfComm: transfer ended");
    {
        AzurnLocked guard(update.lock);
        update.unconfirmed = false;
    }
    sync();
    BLT_API_Close(update.conn);
    // Marks the connection as closed, so end_worker doesn't close it again.
    update.conn = BLT_API_INVALID_CONNHANDLE;
    set_scan(0);
    // No next step: the worker goes back to waiting on its flags, ready for another command or a
    // stop.
    return 0;
}

// Common end for a failed step and for a disconnection. The connection is closed first, then the
// file is dropped and, if still unconfirmed, deleted.
void end_worker()
{
    if (update.conn != BLT_API_INVALID_CONNHANDLE)
        BLT_API_Close(update.conn);
    update.conn = BLT_API_INVALID_CONNHANDLE;
    set_scan(0);
    sys_prop_set("inhibit.update", "0");
    AzurnLocked guard(update.lock);
    drop_file();
    if (update.unconfirmed) {
        update.unconfirmed = false;
        unlink(board(update.file).c_str());
        sync();
    }
    // Cleared under the same lock as the removal above, so the next command sees a finished worker
    // and starts a new one. kStopped comes last: whoever waits for it finds the partial file
    // already gone.
    update.running = 0;
    sup_flag_set(&update.events, kStopped);
}

// The worker blocks only in the connection API, outside the context lock.
void worker(void *)
{
    {
        AzurnLocked guard(update.lock);
        // Set before kStarted is raised, so start_worker's caller sees a running worker as soon as
        // its wait returns.
        update.running = 1;
    }
    sup_flag_set(&update.events, kStarted);
    // Leaves out kStarted and kStopped: the clearing wait below would otherwise swallow signals
    // meant for other threads.
    constexpr uint32_t kMask = kStartRequest | kOpenSession | kNextPacket | kCloseSession | kStop;
    for (;;) {
        const uint32_t pending =
            sup_flag_wait(&update.events, kMask, SUP_FLAG_ANY | SUP_FLAG_CLEAR);
        // A stop goes first: the step that raced it would start another blocking read.
        if ((pending & kStop) != 0)
            break;
        uint32_t next = 0;
        if ((pending & kStartRequest) != 0)
            next = start_request();
        else if ((pending & kOpenSession) != 0)
            next = open_session();
        else if ((pending & kNextPacket) != 0)
            next = next_packet();
        else if ((pending & kCloseSession) != 0)
            next = close_session();
        // Steps chain through the flags instead of calling each other, so a stop from another
        // thread is noticed between any two packets.
        if (next != 0)
            sup_flag_set(&update.events, next);
    }
    end_worker();
}

// "UPD" and the size: at most 31 decimal digits, not 0.
bool expected_size(const char *text, uint64_t *size)
{
    // strspn rejects the signs and blanks that strtoull would accept. 31 digits can still exceed
    // 64 bits, which strtoull reports through errno, hence the reset before the call. "1048576"
    // gives 1048576; "0", "-5" and "12a" are refused.
    const size_t n = strlen(text);
    if (n == 0 || n > kSizeDigits || strspn(text, "0123456789") != n)
        return false;
    errno = 0;
    const unsigned long long value = strtoull(text, nullptr, 10);
    if (errno != 0 || value == 0)
        return false;
    *size = value;
    return true;
}

// Called with the lock held exactly once, because it lets go of it while waiting. Returns with the
// lock held and a worker that is up, or false when no thread could be made.
bool start_worker()
{
    if (update.running != 0)
        return true;
    // A worker that ended by itself leaves its handle behind; it is deleted here because the same
    // thread record is used again.
    if (update.worker != nullptr) {
        sup_thread_delete(update.worker);
        update.worker = nullptr;
    }
    if (sup_thread_create(&update.worker, &update.thread, 9, worker, nullptr, 16384,
                          "BLS_RFCOMM_UPDATE") != 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s, thread creation failed\n",
                  "BlsRfCommUpdateNotifyWriteCallBack");
        update.worker = nullptr;
        return false;
    }
    // Wipes flags left by the previous worker: an old kStop would end the new one at once, and an
    // old kStarted would cut the wait below short. It must come before the resume, or it could
    // erase the new kStarted.
    sup_flag_clear(&update.events, 0xFFFFFFFFu);
    sup_thread_resume(update.worker);
    // The worker takes this lock before it raises kStarted, so waiting with the lock held would
    // block both threads for good.
    sup_mutex_unlock(&update.lock);
    sup_flag_wait(&update.events, kStarted, SUP_FLAG_ANY);
    sup_mutex_lock(&update.lock);
    return true;
}

} // namespace

extern "C" {

// The lock and the flags are made first, because the callbacks registered further down use them. A
// second call does nothing.
void BLS_RfComm_Update_Init(uint8_t productType)
{
    if (initialised) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, init module bypassed\n", "BLS_RfComm_Update_Init");
        return;
    }
    RELAY_LOG(RELAY_LOG_INFO, "%s, init module\n", "BLS_RfComm_Update_Init");
    sup_mutex_init(&update.lock, 1);
    sup_flag_init(&update.events);
    initialised = true;
    AzurnLocked guard(update.lock);
    reset_handles();
    update.created = 0;
    BLP_GATT_API_Server_ChangeBearerAccessAuthorization(0);
    // Raises the next handle to 304 but never lowers it: 280 becomes 304, while 310 stays 310.
    if (BLP_GATT_API_Server_GetCurrentHandle() < kFirstHandle)
        BLP_GATT_API_Server_SetCurrentHandle(kFirstHandle);
    // Start of the range to remove if registration fails halfway.
    const uint16_t first = BLP_GATT_API_Server_GetCurrentHandle();
    if (create_service()) {
        update.end = update.configuration;
        RELAY_LOG(RELAY_LOG_INFO, "%s, service registration OK\n", "BlsRfCommUpdateCreateService");
        BLS_GAPS_Server_IndicateDatabaseModifiedHandleRange(update.service, update.configuration);
        update.created = 1;
    } else {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, service registration failed!\n",
                  "BlsRfCommUpdateCreateService");
        BLP_GATT_API_Server_RemoveAttributeRange(first, BLP_GATT_API_Server_GetCurrentHandle());
        reset_handles();
    }
    snprintf(update.file, sizeof update.file, "%s", file_of(productType));
    update.channel = kChannel;
    // Static, so the pointer put in desc stays valid after this function returns.
    static const uint16_t uuid[9] = {0x001C, 0x0EF0, 0xF502, 0xF0EE, 0x46C9,
                                     0x986C, 0x54ED, 0x0278, 0x07FB};
    BtS_UUID_DESC desc{};
    desc.type = 0x1C;
    desc.puuid128 = uuid;
    if (BtS_API_AddServiceSCN("Vantor RFcomm service", desc, kChannel) == 1)
        RELAY_LOG(RELAY_LOG_INFO, "RfComm: Service Channel Number opened: SCN = %d",
                  update.channel);
    else
        RELAY_LOG(RELAY_LOG_INFO, "RfComm: Service Channel Number opening failed");
}

void BLS_RfComm_Update_UserDisconnected(uint16_t)
{
    if (!initialised)
        return;
    // The worker calls into the stack until it ends.
    RelayK7Released released;
    // Declared after released, so on return the update lock is let go before released ends.
    AzurnLocked guard(update.lock);
    if (update.created != 0 && update.running != 0) {
        sup_flag_set(&update.events, kStop);
        // end_worker needs this lock to finish, so it is released during the wait. The wait leaves
        // kStopped set; the next start_worker clears it.
        sup_mutex_unlock(&update.lock);
        sup_flag_wait(&update.events, kStopped, SUP_FLAG_ANY);
        sup_mutex_lock(&update.lock);
    }
    if (update.worker != nullptr) {
        sup_thread_delete(update.worker);
        update.worker = nullptr;
    }
}

// Also registered for the notify value and its client configuration; the handle test ignores those
// writes. Each path returns 0, so a refused command shows up in the log at most, not in the
// result.
uint32_t BlsRfCommUpdateNotifyWriteCallBack(uint16_t, uint16_t attributeHandle,
                                            const uint8_t *value, uint16_t length)
{
    AzurnLocked guard(update.lock);
    if (value == nullptr || attributeHandle != update.command || length <= 3)
        return 0;
    char text[kValueMax + 1];
    memcpy(text, value, length);
    text[length] = '\0';
    // The first three bytes are the opcode and the rest is the size: "UPD2000" asks for 2000
    // bytes. A trailing NUL in the value does no harm, as the size is read as a C string.
    char opcode[4] = {text[0], text[1], text[2], '\0'};
    uint64_t size = 0;
    if (strcmp(opcode, "UPD") != 0 || !expected_size(text + 3, &size)) {
        RELAY_LOG(RELAY_LOG_INFO, "%s : Unkown opcode %s", "BlsRfCommUpdateNotifyWriteCallBack",
                  opcode);
        return 0;
    }
    drop_file();
    // "w+" empties an existing file, so the previous upload is lost as soon as a valid command
    // arrives.
    update.out = fopen(board(update.file).c_str(), "w+");
    if (update.out == nullptr)
        return 0;
    // From here until the close echo, any end of the worker deletes the file.
    update.unconfirmed = true;
    update.expected = size;
    update.received = 0;
    // The request is raised after start_worker, which clears all flags for a new worker and would
    // erase a request set earlier.
    if (start_worker())
        sup_flag_set(&update.events, kStartRequest);
    return 0;
}

uint32_t BlsRfCommUpdateCheckSignature(const uint8_t *payload, uint32_t length)
{
    uint8_t orValue = 0, xorValue = 0;
    // Written as i + 2 < length because length - 2 would wrap for lengths below 2. For {0x12,
    // 0x30, 0x32, 0x22} the loop covers the first two bytes: OR 0x32 and XOR 0x22 match the last
    // two, so the result is 1.
    for (uint32_t i = 0; i + 2 < length; ++i) {
        orValue = static_cast<uint8_t>(orValue | payload[i]);
        xorValue = static_cast<uint8_t>(xorValue ^ payload[i]);
    }
    const uint8_t gotOr = length >= 2 ? payload[length - 2] : 0,
                  gotXor = length >= 2 ? payload[length - 1] : 0;
    if (gotOr != orValue) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s : wrong a value %d (expected %d)",
                  "BlsRfCommUpdateCheckSignature", orValue, gotOr);
        return 0;
    }
    if (gotXor != xorValue) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s : wrong a value %d (expected %d)",
                  "BlsRfCommUpdateCheckSignature", xorValue, gotXor);
        return 0;
    }
    return 1;
}
}
