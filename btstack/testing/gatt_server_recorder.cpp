// A recording GATT server for ATT's tests: each call ATT makes through the server's record is
// recorded with its decoded arguments and, for a value, its length and bytes (not read at
// length 0), instead of reaching the server.
#include "bt_att_gatt_server.h"
#include "recorded_calls.h"

#include <atomic>
#include <cstdio>
#include <string>

namespace
{

// Zero until a test sets it; atomic, so that the test may do so while another thread makes the
// call.
std::atomic<uint32_t> exchange_answer;

std::string uuid_text(const BLP_ATT_UUID &u)
{
    char text[40];
    // Prints byte 13 before byte 12, so 00 28 stored there reads as 2800. The other bytes are left
    // out: two UUIDs of one type that differ elsewhere give the same text.
    snprintf(text, sizeof text, " uuid%u %02x%02x", u.type, u.value[13], u.value[12]);
    return text;
}

using azurn_testing::value_text_of;

void connected(uint16_t connIdx, uint16_t user, uint32_t type, uint16_t mtu)
{
    azurn_testing::record_call("BLP_GATT_Server_ConnectCb %u %u %u %u", connIdx, user, type, mtu);
}

void disconnected(uint16_t connIdx)
{
    azurn_testing::record_call("BLP_GATT_Server_DisconnectCb %u", connIdx);
}

void newMTUNegotiated(uint16_t connIdx, uint16_t mtu)
{
    azurn_testing::record_call("BLP_GATT_Server_newMTUNegotiated %u %u", connIdx, mtu);
}

uint32_t exchangeMTURequest(uint16_t connIdx, uint16_t clientMtu, uint16_t newMtu)
{
    azurn_testing::record_call("BLP_GATT_Server_ExchangeMTURequest %u %u %u", connIdx, clientMtu,
                               newMtu);
    // Of the recorded calls this alone returns a value, so its result has to come from the test.
    return exchange_answer;
}

void findInformationRequest(uint16_t connIdx, uint16_t start, uint16_t end)
{
    azurn_testing::record_call("BLP_GATT_Server_FindInformationRequest %u 0x%04x 0x%04x", connIdx,
                               start, end);
}

void findByTypeValueRequest(uint16_t connIdx, uint16_t start, uint16_t end, uint16_t type,
                            uint16_t length, BLM_BUF *value)
{
    azurn_testing::record_call("BLP_GATT_Server_FindByTypeValueRequest %u 0x%04x 0x%04x 0x%04x",
                               connIdx, start, end, type, value_text_of(length, value));
}

void readByTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end, BLP_ATT_UUID type)
{
    // The 0 fills the fourth number's place, which this format does not print, so that the UUID
    // text lands in the argument after the numbers. The zeros in the calls below do the same.
    azurn_testing::record_call("BLP_GATT_Server_ReadByTypeRequest %u 0x%04x 0x%04x", connIdx, start,
                               end, 0, uuid_text(type));
}

void readRequest(uint16_t connIdx, uint16_t handle)
{
    // No response is sent from this function; a test that needs the exchange to go on has to
    // supply one itself.
    azurn_testing::record_call("BLP_GATT_Server_ReadRequest %u 0x%04x", connIdx, handle);
}

void readBlobRequest(uint16_t connIdx, uint16_t handle, uint16_t offset)
{
    azurn_testing::record_call("BLP_GATT_Server_ReadBlobRequest %u 0x%04x %u", connIdx, handle,
                               offset);
}

void readMultipleRequest(uint16_t connIdx, uint16_t length, BLM_BUF *handles)
{
    // The handle list is recorded as plain bytes and not split into handles, so a test compares it
    // in the order and byte order in which ATT passed it on.
    azurn_testing::record_call("BLP_GATT_Server_ReadMultipleRequest %u", connIdx, 0, 0, 0,
                               value_text_of(length, handles));
}

void readByGroupTypeRequest(uint16_t connIdx, uint16_t start, uint16_t end, BLP_ATT_UUID type)
{
    azurn_testing::record_call("BLP_GATT_Server_ReadByGroupTypeRequest %u 0x%04x 0x%04x", connIdx,
                               start, end, 0, uuid_text(type));
}

void writeRequest(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *value)
{
    azurn_testing::record_call("BLP_GATT_Server_WriteRequest %u 0x%04x", connIdx, handle, 0, 0,
                               value_text_of(length, value));
}

void prepareWriteRequest(uint16_t connIdx, uint16_t handle, uint16_t offset, uint16_t length,
                         BLM_BUF *value)
{
    // Each part is recorded by itself with its offset; nothing is queued or joined here.
    azurn_testing::record_call("BLP_GATT_Server_PrepareWriteRequest %u 0x%04x %u", connIdx, handle,
                               offset, 0, value_text_of(length, value));
}

void executeWriteRequest(uint16_t connIdx, uint8_t flags)
{
    // The flags go in as a number, so a cancel (0) and an execute (1) leave different records.
    azurn_testing::record_call("BLP_GATT_Server_ExecuteWriteRequest %u %u", connIdx, flags);
}

void handleValueConfirmation(uint16_t connIdx)
{
    azurn_testing::record_call("BLP_GATT_Server_HandleValueConfirmation %u", connIdx);
}

void writeCommandRequest(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *value)
{
    azurn_testing::record_call("BLP_GATT_Server_WriteCommandRequest %u 0x%04x", connIdx, handle, 0,
                               0, value_text_of(length, value));
}

void signedWriteCommandRequest(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *value)
{
    // Length and value are recorded as ATT hands them over; this function cuts no signature off.
    azurn_testing::record_call("BLP_GATT_Server_SignedWriteCommandRequest %u 0x%04x", connIdx,
                               handle, 0, 0, value_text_of(length, value));
}
// The entries are matched by position, so they must keep the order of the record's members.
// Several share a signature, such as the three write calls or the two reads by type, and swapping
// those would still compile but record under the wrong name.
const BT_ATT_GATT_SERVER recording = {
    connected,
    disconnected,
    newMTUNegotiated,
    exchangeMTURequest,
    findInformationRequest,
    findByTypeValueRequest,
    readByTypeRequest,
    readRequest,
    readBlobRequest,
    readMultipleRequest,
    readByGroupTypeRequest,
    writeRequest,
    prepareWriteRequest,
    executeWriteRequest,
    handleValueConfirmation,
    writeCommandRequest,
    signedWriteCommandRequest,
};

} // namespace

namespace azurn_testing
{

void set_exchange_mtu_answer(uint32_t result)
{
    // Stays in force until the next call, so a test that changes it affects those that follow in
    // the same process.
    exchange_answer = result;
}

const BT_ATT_GATT_SERVER *recording_gatt_server()
{
    // The record is a static constant: the pointer stays valid for the whole run and is not to be
    // freed.
    return &recording;
}

} // namespace azurn_testing
