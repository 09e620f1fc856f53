// Taps the calls of ATT into the GATT client: in the binaries linked
// with --wrap for each entry point (the ATT tests), each call is recorded with its arguments and,
// for a buffer, its length and bytes (not read at length 0), instead of reaching the client.
#include "bt_att_layers.h"
#include "fake_layers.h"

#include <cstdio>
#include <string>

using azurn_testing::value_text_of;

extern "C" {

// Catches ATT's calls into the GATT client at link time. With the linker's --wrap option for a
// symbol, undefined references to it resolve to the __wrap_ function here, and as no __real_
// function is called, the client's own code does not run. Records use the entry point's plain name
// without the prefix, followed by the numbers and, for buffers, the text from value_text_of(). A
// new entry point needs both a function here and its own --wrap option.
void __wrap_BLP_GATT_Client_ConnectCb(uint16_t connIdx, uint16_t user, uint32_t type, uint16_t mtu)
{
    azurn_testing::record_call("BLP_GATT_Client_ConnectCb %u %u %u %u", connIdx, user, type, mtu);
}

void __wrap_BLP_GATT_Client_DisconnectCb(uint16_t connIdx)
{
    azurn_testing::record_call("BLP_GATT_Client_DisconnectCb %u", connIdx);
}

void __wrap_BLP_GATT_Client_newMTUNegotiated(uint16_t connIdx, uint16_t mtu)
{
    azurn_testing::record_call("BLP_GATT_Client_newMTUNegotiated %u %u", connIdx, mtu);
}

// The C linkage leaves parameter types out of the symbol name, so the linker would not notice a
// signature that differs from the real entry point's; keep the two in step by hand.
void __wrap_BLP_GATT_Client_AttLevelError(uint16_t connIdx, BT_ATT_STATUS status)
{
    azurn_testing::record_call("BLP_GATT_Client_AttLevelError %u %u", connIdx, status);
}

void __wrap_BLP_GATT_Client_ErrorResponse(uint16_t connIdx, uint8_t op, uint16_t handle, uint8_t error)
{
    // Opcode and error are padded to two hex digits and the handle to four, so handle 3 reads
    // 0x0003 in an expectation.
    azurn_testing::record_call("BLP_GATT_Client_ErrorResponse %u 0x%02x 0x%04x 0x%02x", connIdx, op, handle, error);
}

void __wrap_BLP_GATT_Client_ExchangeMTUResponse(uint16_t connIdx, uint16_t mtu)
{
    azurn_testing::record_call("BLP_GATT_Client_ExchangeMTUResponse %u %u", connIdx, mtu);
}

void __wrap_BLP_GATT_Client_FindInformationResponse(uint16_t connIdx, uint8_t format, uint16_t length, BLM_BUF *buf)
{
    // Number places left over are passed as 0 and not printed; the value text must stay the
    // argument after the fourth number.
    azurn_testing::record_call("BLP_GATT_Client_FindInformationResponse %u %u", connIdx, format, 0, 0, value_text_of(length, buf));
}

void __wrap_BLP_GATT_Client_FindByTypeValueResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    azurn_testing::record_call("BLP_GATT_Client_FindByTypeValueResponse %u", connIdx, 0, 0, 0, value_text_of(length, buf));
}

void __wrap_BLP_GATT_Client_ReadByTypeResponse(uint16_t connIdx, uint8_t element, uint16_t length, BLM_BUF *buf)
{
    // The length of one element is printed here, the length of the whole list is part of the value
    // text.
    azurn_testing::record_call("BLP_GATT_Client_ReadByTypeResponse %u %u", connIdx, element, 0, 0, value_text_of(length, buf));
}

void __wrap_BLP_GATT_Client_ReadResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    azurn_testing::record_call("BLP_GATT_Client_ReadResponse %u", connIdx, 0, 0, 0, value_text_of(length, buf));
}

void __wrap_BLP_GATT_Client_ReadBlobResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    // The record holds no offset, since a Read Blob Response does not carry one; a test that cares
    // must check the request.
    azurn_testing::record_call("BLP_GATT_Client_ReadBlobResponse %u", connIdx, 0, 0, 0, value_text_of(length, buf));
}

void __wrap_BLP_GATT_Client_ReadMultipleResponse(uint16_t connIdx, uint16_t length, BLM_BUF *buf)
{
    azurn_testing::record_call("BLP_GATT_Client_ReadMultipleResponse %u", connIdx, 0, 0, 0, value_text_of(length, buf));
}

void __wrap_BLP_GATT_Client_ReadByGroupTypeResponse(uint16_t connIdx, uint8_t element, uint16_t length, BLM_BUF *buf)
{
    azurn_testing::record_call("BLP_GATT_Client_ReadByGroupTypeResponse %u %u", connIdx, element, 0, 0, value_text_of(length, buf));
}

void __wrap_BLP_GATT_Client_WriteResponse(uint16_t connIdx)
{
    // No value text: the response has no payload, so the connection index is the whole record.
    azurn_testing::record_call("BLP_GATT_Client_WriteResponse %u", connIdx);
}

void __wrap_BLP_GATT_Client_PrepareWriteResponse(uint16_t connIdx, uint16_t handle, uint16_t offset, uint16_t length,
                                          BLM_BUF *buf)
{
    // Three numbers and one padding zero. The echoed value follows as text, so a test can compare
    // handle, offset and bytes with what was sent.
    azurn_testing::record_call("BLP_GATT_Client_PrepareWriteResponse %u 0x%04x %u", connIdx, handle, offset, 0, value_text_of(length, buf));
}

void __wrap_BLP_GATT_Client_ExecuteWriteResponse(uint16_t connIdx)
{
    azurn_testing::record_call("BLP_GATT_Client_ExecuteWriteResponse %u", connIdx);
}

void __wrap_BLP_GATT_Client_HandleValueNotification(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *buf)
{
    // Differs from the indication's record in the name alone, so a test can tell which of the two
    // ATT delivered.
    azurn_testing::record_call("BLP_GATT_Client_HandleValueNotification %u 0x%04x", connIdx, handle, 0, 0, value_text_of(length, buf));
}

void __wrap_BLP_GATT_Client_HandleValueIndication(uint16_t connIdx, uint16_t handle, uint16_t length, BLM_BUF *buf)
{
    // Recording is all that happens here: this function makes no call back into ATT to confirm the
    // indication, so a test that needs the confirmation has to trigger it itself.
    azurn_testing::record_call("BLP_GATT_Client_HandleValueIndication %u 0x%04x", connIdx, handle, 0, 0, value_text_of(length, buf));
}
}
