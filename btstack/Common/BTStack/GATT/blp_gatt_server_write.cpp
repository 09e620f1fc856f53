// Write Request, Write Command and Signed Write Command: one engine of checks, the
// application's write callback, the commit and the notifications that follow. A request's
// refusal is an Error Response; a command's is a log line.
#include "azurn_log.h"
#include "blp_gatt_server_state.h"
#include "bt_hci_bytes.h"

#include <cstring>

namespace
{

// Carries the three kinds of write through one engine, steered by a constant WriteKind.
// write_entry copies the value into the connection's request area under both locks, and write
// checks it, asks the application, answers a request and commits. The commit comes after the
// response, so the writer sees its answer before any notification the write causes. The
// configuration check and the commit are also declared in the shared header and do not depend on
// WriteKind.
BlpGATTServerState &write_server = BlpGATTServer;

struct WriteKind {
    const char *rx;
    uint8_t opcode;
    // The bit that the characteristic's declaration must carry for this kind of write.
    uint8_t property;
    bool answered; // a request: refusals are Error Responses
    bool isSigned;
    // Null for the request, whose refusals send an error code and never use a log line.
    const char *notPermitted;
};
constexpr WriteKind kRequest{
    "WRITE_REQUEST", BT_ATT_WRITE_REQUEST, BLP_GATT_PROP_WRITE, true, false, nullptr};
constexpr WriteKind kCommand{
    "WRITE_COMMAND", BT_ATT_WRITE_COMMAND,        BLP_GATT_PROP_WRITE_NO_RESPONSE, false,
    false,           "%02d - Write not permitted"};
constexpr WriteKind kSigned{"SIGNED_WRITE_COMMAND",
                            BT_ATT_SIGNED_WRITE_COMMAND,
                            BLP_GATT_PROP_SIGNED_WRITE,
                            false,
                            true,
                            "%02d - Write command not permitted"};

// A refusal: the request's Error Response, or the command's log line.
void refuse(const WriteKind &k, const BlpGATTServerConnection &c, uint16_t handle, uint8_t error,
            const char *line, int level = SUP_LOG_INFO)
{
    // The line is used as a format with the user handle first and the error second, so a new text
    // must take them in that order.
    if (k.answered)
        blp_gatt_error(c, k.opcode, handle, error);
    else if (level <= ozl_log_dyn_level_BT_GATT)
        sup_log_msg_nocolor_raw("BT_GATT", level, line, c.userHandle, error);
}

// The configuration a write asks for: two bytes, or one byte with the current high byte.
uint16_t asked_configuration(const BLP_GATT_ATTRIBUTE &ccc, const uint8_t *data, uint16_t length)
{
    if (length == 2)
        return BtH_U16(data);
    // With a stored high byte of 0, writing the single byte 0x02 asks for 0x0002.
    if (length == 1)
        return static_cast<uint16_t>(data[0] | (ccc.value.data[1] << 8));
    // Any other length gives a value above 3, which the configuration check then refuses with
    // 0xFF.
    return 0xFFFF;
}

uint8_t application_error(uint32_t result)
{
    // The caller passes only results at or above the base. Base plus 0x05 gives 0x05, while base
    // plus 0x100 does not fit an error byte and becomes 0x0E.
    const uint32_t n = result - BLP_GATT_APPLICATION_ERROR;
    return n <= 0xFF ? static_cast<uint8_t>(n) : 0x0E;
}

void write(const WriteKind &k, BlpGATTServerConnection &c, uint16_t handle, uint16_t length)
{
    BLP_GATT_ATTRIBUTE *a =
        BLP_GATT_Database_SearchAttributeByHandle(&write_server.database, handle);
    // An unknown handle is reported even while an indication waits, since this test comes first.
    if (a == nullptr)
        return refuse(k, c, handle, 0x01, "%02d -  Invalid handle");
    if (blp_gatt_refused_while_waiting(c, k.opcode, k.answered))
        return;
    if (!blp_gatt_bearer_allows(c, *a))
        return refuse(k, c, handle, 0x80, "%02d - Bad bearer type");
    const BLP_GATT_ATTRIBUTE *declaration = blp_gatt_declaration_of(a);
    if (declaration != nullptr && (declaration->value.data[0] & k.property) == 0)
        return refuse(k, c, handle, 0x03, k.notPermitted);
    if ((a->permissions.write.flags & BLP_GATT_ACCESS_ALLOWED) == 0)
        return refuse(k, c, handle, 0x03, "%02d - Not permitted (error %d)");
    // Preset for a refusal in which the permission check sets no code of its own.
    uint8_t error = 0x80;
    const BlpGattCheck allowed =
        blp_gatt_check_permission(c, *a, a->permissions.write, &error, k.isSigned);
    if (allowed == BLP_GATT_GONE)
        return;
    if (allowed == BLP_GATT_REFUSED)
        return refuse(k, c, handle, error, "%02d - Not permitted (error %d)");
    const BLP_GATT_ATTRIBUTE_VALUE &v = a->value;
    // Only a longer value is refused. The commit relies on this limit, as it copies without
    // checking the length again.
    if (length > (v.variable != 0 ? v.maxLength : v.length))
        return refuse(k, c, handle, 0x0D, "%02d - Invalid attribute length");
    const bool configuration = blp_gatt_ccc(a) != nullptr;
    uint16_t asked = 0;
    uint8_t bytes[2];
    const uint8_t *data = c.request;
    uint16_t size = length;
    // The application is handed the full two-byte configuration even when the client wrote one
    // byte. The local array must outlive the callback, so it is declared outside this block.
    if (configuration) {
        asked = asked_configuration(*a, c.request, length);
        const uint8_t wrong = blp_gatt_check_configuration(*a, asked);
        if (wrong != 0)
            return refuse(
                k, c, handle, wrong,
                wrong == 0xFF
                    ? "%02d - Rx WRITE_REQUEST with out of range value for client configuration)"
                    : "%02d - Rx WRITE_REQUEST with wrong value for client configuration)",
                SUP_LOG_WARN);
        BtH_Put16(bytes, asked);
        data = bytes;
        size = 2;
    }
    bool gone = false;
    const uint32_t result = blp_gatt_call_write(c, *a, data, size, &gone);
    // Neither case is answered or committed, not even for a request; after a lost connection the
    // record may no longer be the writer's.
    if (gone || result == BLP_GATT_DROP)
        return;
    // Tested before the application range, so this result keeps its own code 0xFF whatever its
    // number.
    if (result == BLP_GATT_OUT_OF_RANGE)
        return refuse(k, c, handle, 0xFF, "%02d - Rx WRITE_REQUEST with out of range value)",
                      SUP_LOG_WARN);
    if (result >= BLP_GATT_APPLICATION_ERROR)
        return refuse(k, c, handle, application_error(result),
                      "%02d - Rx WRITE_REQUEST with application error 0x%02X)", SUP_LOG_WARN);
    // A response that fails to go out is only logged; the accepted value is still committed.
    if (k.answered) {
        if (Bt_ATT_SendWriteResponse(c.connIndex) == BT_ATT_OK)
            OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Tx WRITE_RESPONSE", c.userHandle);
        else
            OZL_LOG(BT_GATT, SUP_LOG_WARN, "%02d - Tx WRITE_RESPONSE FAILED", c.userHandle);
    }
    // For a plain value asked is still 0 and goes unused; for a configuration the commit uses
    // asked and ignores the raw bytes.
    blp_gatt_commit_write(c, *a, c.request, length, asked, result);
}

// A write handler: the value copied (a request too long for it is answered with Invalid
// Attribute Value Length), then the engine.
void write_entry(const WriteKind &k, uint16_t connIdx, uint16_t handle, uint16_t length,
                 BLM_BUF *value, const char *handler)
{
    BlpGATTServerConnection *c = blp_gatt_request_record(connIdx, handler);
    if (c == nullptr || value == nullptr)
        return;
    // Taken before the copy, because another request on this connection would overwrite the same
    // request area.
    BlpGattRequestLocks locks;
    OZL_LOG(BT_GATT, SUP_LOG_INFO, "%02d - Rx %s (hnd %04X)", c->userHandle, k.rx, handle);
    if (blp_gatt_copy_request(*c, value, length))
        write(k, *c, handle, length);
    else if (k.answered)
        blp_gatt_error(*c, k.opcode, handle, 0x0D);
}

} // namespace

uint8_t blp_gatt_check_configuration(BLP_GATT_ATTRIBUTE &ccc, uint16_t configuration)
{
    // Bit 0 asks for notifications and bit 1 for indications, so 0 to 3 are the values in range.
    if (configuration > 3)
        return 0xFF;
    const BLP_GATT_ATTRIBUTE *value = blp_gatt_value_of_descriptor(&ccc);
    const BLP_GATT_ATTRIBUTE *declaration = value != nullptr ? value->prev : nullptr;
    if (declaration == nullptr)
        return 0xFD;
    const uint8_t properties = declaration->value.data[0];
    // Each bit asked for needs its own property: 3 on a characteristic that can only notify fails
    // on the indication bit with 0xFD, while 0 passes.
    if (((configuration & 1) != 0 && (properties & BLP_GATT_PROP_NOTIFY) == 0) ||
        ((configuration & 2) != 0 && (properties & BLP_GATT_PROP_INDICATE) == 0))
        return 0xFD;
    return 0;
}

// Expects a length already checked against the attribute's buffer.
BLP_GATT_STATUS blp_gatt_commit_write(BlpGATTServerConnection &c, BLP_GATT_ATTRIBUTE &a,
                                      const uint8_t *data, uint16_t length, uint16_t configuration,
                                      uint32_t result)
{
    if (BLP_GATT_CCC_VALUE *ccc = blp_gatt_ccc(&a)) {
        // Each connection has its own slot, so one client's subscription leaves the others alone.
        // The shared value bytes are not written here.
        ccc->slot[c.connIndex] = BLP_GATT_CCC_SLOT{c.userHandle, configuration};
    } else if (result != BLP_GATT_OK_MODIFIED_NOTIFY_ALL) {
        // An empty write copies nothing but still empties a variable value. A fixed value keeps
        // its length, so writing 2 bytes to one of 4 changes just the first 2.
        if (length != 0)
            memcpy(a.value.data, data, length);
        if (a.value.variable != 0)
            a.value.length = length;
    }
    // Here the writer is notified too. With the modified result the bytes sent are those the
    // callback left in place, as the copy above was skipped.
    if (result == BLP_GATT_OK_MODIFIED_NOTIFY_ALL || result == BLP_GATT_OK_NOT_MODIFIED_NOTIFY_ALL)
        return blp_gatt_notify_pass(BLP_GATT_NO_HANDLE, false, a);
    // A client that has just written its configuration gets the characteristic's current value, so
    // the pass is given the value attribute and not the descriptor.
    if (result == BLP_GATT_OK_NOTIFY_USER && blp_gatt_ccc(&a) != nullptr) {
        BLP_GATT_ATTRIBUTE *value = blp_gatt_value_of_descriptor(&a);
        return value != nullptr ? blp_gatt_notify_pass(c.userHandle, true, *value) : BLP_GATT_OK;
    }
    // The usual end: the writer is left out, since it knows what it wrote.
    return blp_gatt_notify_pass(c.userHandle, false, a);
}

extern "C" {

void BLP_GATT_Server_WriteRequest(uint16_t connIdx, uint16_t handle, uint16_t length,
                                  BLM_BUF *value)
{
    write_entry(kRequest, connIdx, handle, length, value, __func__);
}

void BLP_GATT_Server_WriteCommandRequest(uint16_t connIdx, uint16_t handle, uint16_t length,
                                         BLM_BUF *value)
{
    write_entry(kCommand, connIdx, handle, length, value, __func__);
}

// Differs from the plain command in the property bit it needs and in the signed flag, which
// reaches the permission check.
void BLP_GATT_Server_SignedWriteCommandRequest(uint16_t connIdx, uint16_t handle, uint16_t length,
                                               BLM_BUF *value)
{
    write_entry(kSigned, connIdx, handle, length, value, __func__);
}

} // extern "C"
