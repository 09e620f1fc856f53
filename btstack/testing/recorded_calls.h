// What the recorders of the tests that stand in for a neighbouring layer kept of the calls the
// stack made into it, and the answers they give.
#pragma once

#include "BLE_GAP.h"
#include "bt_att_gatt_client.h"
#include "bt_att_gatt_server.h"
#include "bt_hci_host.h"
#include "h4_frames.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace azurn_testing
{

// User manager: the (message, parameter) pairs announced without acknowledgement, in order, as
// a test application registered from the process start hears them.
std::vector<std::pair<uint32_t, uint32_t>> pum_notifications();
void pum_clear();
// Waits until at least n notifications were made; false after timeout_ms.
bool pum_wait(size_t n, int timeout_ms);

// The bytes of a buffer chain, node after node, as the recording fakes keep them.
Bytes chain_bytes(BLM_BUF *buf);

// Every call made into a fake layer, by name ("BtL_Sender_ThreadExit", "BPUM 0x1000001" for a
// message that reached a recorded module), in order.
std::vector<std::string> layer_calls();
// Bytes as lower-case hex digits, as the recorded calls show keys and PDUs.
std::string hex_text(const uint8_t *bytes, size_t n);
void record_layer_call(const std::string &call);
// A call recorded from a printf format of up to four unsigned values, then tail.
void record_call(const char *format, unsigned a = 0, unsigned b = 0, unsigned c = 0, unsigned d = 0,
                 const std::string &tail = "");
void clear_layer_calls();
// The calls recorded so far, forgotten in the same step: none recorded meanwhile is lost.
std::vector<std::string> take_layer_calls();
// Called before the calls are read or cleared, so that those still on their way (a module
// recorder's arrivals) are in (null: none).
void set_layer_calls_settle(void (*settle)());

// The events the transport handed to the HCI layer: the type byte, then the buffer's data. They
// arrive through record_event once a test installs it as the context's event handler.
std::vector<Bytes> hci_received();
void clear_hci_received();
void record_event(BLM_BUF *buf);
// What reached the user management (message, parameter) in order, once every earlier post
// arrived, in the binaries whose cases record module BPUM (module_recorder.h).
std::vector<std::pair<uint32_t, uint32_t>> hci_notifications();
void clear_hci_notifications();
// Module BPUM run alone where the stack's start has not run it, for the tests that boot part
// of the stack (ModuleRecorder::run_alone).
void run_bpum_alone();
// What reached the modules BLE and GATT (message, parameter), in the order it arrived, once
// every earlier post arrived, in the binaries whose cases record both (module_recorder.h).
std::vector<std::pair<uint32_t, uint32_t>> le_module_messages();
void clear_le_module_messages();
// The transport errors reported after start-up: MKNLEVT_ERROR posts naming a transport.
int uart_errors();

// User manager: whether the applications acknowledge the stopping notification at once (else
// acknowledge_stopping() does it).
void set_applications_acknowledge(bool at_once);
void acknowledge_stopping();

// Kernel layer state (0 at start).
void set_layer_state(uint32_t state);

// What the LE fixed-channel consumers (ATT, LE signalling, Security Manager) and the
// BR/EDR signalling command processor received, in order: the consumer's name, the index
// it was given (the connection handle for the command processor), the bytes, and whether
// the K7 mutex was taken during the call.
struct Delivery {
    std::string consumer;
    uint16_t index;
    Bytes bytes;
    bool k7;
};
std::vector<Delivery> deliveries();
void clear_deliveries();
void record_delivery(const char *consumer, uint16_t index, BLM_BUF *buf);

// LE GAP: makes address the one BLE_GAP_GetLocal_BDaddress answers, through LE GAP's setters
// (LE GAP initialised).
void set_local_le_address(const BLE_GAP_ADDRESS &address);

// Recording GATT server and client records for ATT's tests (register them with
// ScopedRecord): each call is recorded under the entry point's name with the decoded
// arguments, a value as value_text_of gives it: " <length> <hex bytes>", only " 0" at length
// 0 (the buffer not read). The recording server's answer to an Exchange MTU Request (0, taken,
// at start).
const BT_ATT_GATT_SERVER *recording_gatt_server();
const BT_ATT_GATT_CLIENT *recording_gatt_client();
void set_exchange_mtu_answer(uint32_t result);
std::string value_text_of(uint16_t length, BLM_BUF *buf);
// The messages that reached the module GATT: (message, parameter), in order, once every earlier
// post arrived (in the binaries whose cases record module GATT, module_recorder.h).
std::vector<std::pair<uint32_t, uint32_t>> gatt_messages();
void clear_gatt_messages();

} // namespace azurn_testing
