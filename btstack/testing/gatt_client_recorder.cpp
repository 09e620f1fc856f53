// A recording GATT client for ATT's tests: each call ATT makes through the client's record is
// recorded with its arguments and, for a buffer, its length and bytes (not read at length 0),
// instead of reaching the client.
#include "bt_att_gatt_client.h"
#include "recorded_calls.h"

#include <cstdio>
#include <string>

namespace
{

using azurn_testing::value_text_of;

// Offers ATT a complete client record whose callbacks write down what they were given. Connection,
// MTU and error events are recorded as numbers; callbacks with a buffer add the text
// value_text_of() makes of its length and bytes. The recorded names are those of the real client's
// entry points rather than of the local functions, so expectations read like calls into the
// client. A test obtains the table through recording_gatt_client().
void connected(uint16_t connIdx, uint16_t user, uint32_t type, uint16_t mtu)
{
    azurn_testing::record_call("BLP_GATT_Client_ConnectCb %u %u %u %u", connIdx, user, type, mtu);
}

void disconnected(uint16_t connIdx)
{
    azurn_testing::record_call("BLP_GATT_Client_DisconnectCb %u", connIdx);
}

void newMTUNegotiated(uint16_t connIdx, uint16_t mtu)
{
    azurn_testing::record_call("BLP_GATT_Client_newMTUNegotiated %u %u", connIdx, mtu);
}

void attLevelError(uint16_t connIdx, BT_ATT_STATUS status)
{
    azurn_testing::record_call("BLP_GATT_Client_AttLevelError %u %u", connIdx, status);
}

void errorResponse(uint16_t connIdx, uint8_t op, uint16_t handle, uint8_t error)
{
    // Uses all four number places of the record: connection 0, opcode 0x08, handle 0x0001 and
    // error 0x0a give "BLP_GATT_Client_ErrorResponse 0 0x08 0x0001 0x0a".
    azurn_testing::record_call("BLP_GATT_Client_ErrorResponse %u 0x%02x 0x%04x 0x%02x", connIdx, op,
                               handle, error);
}

void exchangeMTUResponse(uint16_t connIdx, uint16_t mtu)
{
    azurn_testing::record_call("BLP_GATT_Client_ExchangeMTUResponse %u %u", connIdx, mtu);
}

void findInformationResponse(uint16_t connIdx, uint8_t format, uint16_t length, BLM_BUF *buf)
{
    // The two zeros fill number places the format does not print, so that the value text lands in
    // the argument after them. The other callbacks with a buffer pad in the same way, up to four
    // numbers.
    azurn_testing::record_call("BLP_GATT_Client_FindInformationResponse %u %u", connIdx, format, 0,
                               0, value_text_of(length, buf));
}

void findByTypeValueResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    azurn_testing::record_call("BLP_GATT_Client_FindByTypeValueResponse %u", connIdx, 0, 0, 0,
                               value_text_of(length, buf));
}

void readByTypeResponse(uint16_t connIdx, uint8_t element, uint16_t length, BLM_BUF *buf)
{
    // The element size is printed as a number, while the total length goes into the value text; a
    // mix-up of the two therefore shows in the record.
    azurn_testing::record_call("BLP_GATT_Client_ReadByTypeResponse %u %u", connIdx, element, 0, 0,
                               value_text_of(length, buf));
}

void readResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    // One number is printed, so three zeros follow it before the value text.
    azurn_testing::record_call("BLP_GATT_Client_ReadResponse %u", connIdx, 0, 0, 0,
                               value_text_of(length, buf));
}

void readBlobResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    azurn_testing::record_call("BLP_GATT_Client_ReadBlobResponse %u", connIdx, 0, 0, 0,
                               value_text_of(length, buf));
}

void readMultipleResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    azurn_testing::record_call("BLP_GATT_Client_ReadMultipleResponse %u", connIdx, 0, 0, 0,
                               value_text_of(length, buf));
}

void readByGroupTypeResponse(uint16_t connIdx, uint8_t element, uint16_t length, BLM_BUF *buf)
{
    // Same shape as the Read By Type record; the name alone tells the two apart.
    azurn_testing::record_call("BLP_GATT_Client_ReadByGroupTypeResponse %u %u", connIdx, element, 0,
                               0, value_text_of(length, buf));
}

void writeResponse(uint16_t connIdx)
{
    // An ATT Write Response has no parameters, so the connection is all there is to record.
    azurn_testing::record_call("BLP_GATT_Client_WriteResponse %u", connIdx);
}

void prepareWriteResponse(uint16_t connIdx, uint16_t handle, uint16_t offset, uint16_t length,
                          BLM_BUF *buf)
{
    // The handle is printed in hex and the offset in decimal: connection 1, handle 0x0012 and
    // offset 18 start the record with "BLP_GATT_Client_PrepareWriteResponse 1 0x0012 18". One zero
    // remains as padding.
    azurn_testing::record_call("BLP_GATT_Client_PrepareWriteResponse %u 0x%04x %u", connIdx, handle,
                               offset, 0, value_text_of(length, buf));
}

void executeWriteResponse(uint16_t connIdx)
{
    azurn_testing::record_call("BLP_GATT_Client_ExecuteWriteResponse %u", connIdx);
}

void handleValueNotification(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *buf)
{
    // Notifications and indications carry the same arguments, so the recorded name is what shows
    // which path ATT took.
    azurn_testing::record_call("BLP_GATT_Client_HandleValueNotification %u 0x%04x", connIdx, handle,
                               0, 0, value_text_of(length, buf));
}

void handleValueIndication(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *buf)
{
    azurn_testing::record_call("BLP_GATT_Client_HandleValueIndication %u 0x%04x", connIdx, handle,
                               0, 0, value_text_of(length, buf));
}

// Filled by position, so the order must follow BT_ATT_GATT_CLIENT: three link events, then the
// nested group. Several callbacks share a signature, such as readResponse, readBlobResponse and
// readMultipleResponse; swapping those would still compile and record the wrong name.
const BT_ATT_GATT_CLIENT recording = {
    connected,
    disconnected,
    newMTUNegotiated,
    {
        attLevelError,
        errorResponse,
        exchangeMTUResponse,
        findInformationResponse,
        findByTypeValueResponse,
        readByTypeResponse,
        readResponse,
        readBlobResponse,
        readMultipleResponse,
        readByGroupTypeResponse,
        writeResponse,
        prepareWriteResponse,
        executeWriteResponse,
        handleValueNotification,
        handleValueIndication,
    },
};

} // namespace

namespace azurn_testing
{

const BT_ATT_GATT_CLIENT *recording_gatt_client()
{
    // Points at a constant with static storage: the caller has nothing to free, and repeated calls
    // give the same address.
    return &recording;
}

} // namespace azurn_testing
