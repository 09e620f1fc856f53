// Characteristic values to loopback frames and back, and the subscription that tells the
// flight program a phone is connected.
#include "app_low_energy_context.h"

#include "app_network.h"
#include "control_channel.h"
#include "relay_log.h"

#include "azurn_locked.h"
#include "blp_gatt_server.h"

#include <string.h>

namespace
{

// Type and sequence before the command bytes.
constexpr uint16_t kValueHeader = 2;

// Reverses the registration: the position in the write table is the buffer id, so the handle
// stored at index 5 yields frame id 5. Gives -1 for a handle that is not in the table.
int buffer_of_write_handle(uint16_t handle)
{
    for (int i = 0; i < APP_LE_BUFFERS; ++i)
        if (appLowEnergy.write[i] == handle)
            return i;
    return -1;
}

} // namespace

extern "C" {

// Turns one write from the phone into one loopback frame and sends it at once. The result is 0 on
// every path, so a dropped value or a failed send shows up only in the log. No lock is taken,
// since of the context it reads just the handle table, filled at start-up.
uint32_t AppLowEnergyNotifyWriteValueCallBack(uint16_t, uint16_t attributeHandle,
                                              const uint8_t *value, uint16_t length)
{
    const int id = buffer_of_write_handle(attributeHandle);
    if (id < 0) {
        RELAY_LOG(RELAY_LOG_ERROR, "%s : handle %x is not an attribute for receiving QX commands",
                  "AppLowEnergyNotifyWriteValueCallBack", attributeHandle);
        return 0;
    }
    // Below its two header bytes a value carries no frame; above 20 it is no command value.
    if (length < kValueHeader || length > APP_LE_VALUE_MAX) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s : QX command of %d bytes dropped",
                  "AppLowEnergyNotifyWriteValueCallBack", length);
        return 0;
    }
    // Only a warning: the value still goes on as a frame with a header and no data.
    if (length == kValueHeader)
        RELAY_LOG(RELAY_LOG_WARNING, "%s : QX command received with no data",
                  "AppLowEnergyNotifyWriteValueCallBack");
    NETWORK_frame_t frame{};
    frame.type = value[0];
    frame.id = static_cast<uint8_t>(id);
    frame.seq = value[1];
    // The size counts the loopback header in place of the value's own two bytes: a full value of
    // 20 gives 18 command bytes plus NETWORK_FRAME_HEADER_SIZE.
    frame.size = static_cast<uint32_t>(length) + (NETWORK_FRAME_HEADER_SIZE - kValueHeader);
    memcpy(frame.data, value + kValueHeader, length - kValueHeader);
    if (APP_UDP_send_data(socket_udp, &frame) != 0)
        RELAY_LOG(RELAY_LOG_ERROR, "%s : ADP_UDP_send_data error\n",
                  "AppLowEnergyNotifyWriteValueCallBack");
    return 0;
}

// The phone's first write to a client configuration after connecting is what announces it to the
// control channel. connectedNotified makes that happen once per connection, although the phone may
// write up to 32 configurations; the written word is only logged.
uint32_t AppLowEnergyNotifyWriteConfValueCallBack(uint16_t userHandle, uint16_t attributeHandle,
                                                  const uint8_t *value, uint16_t length)
{
    // Carries the decision out of the locked block, so the notification can be made after the
    // release.
    bool first = false;
    {
        AzurnLocked guard(appLowEnergy.lock);
        if (userHandle == appLowEnergy.phone && appLowEnergy.connectedNotified == 0) {
            appLowEnergy.connectedNotified = 1;
            first = true;
        }
        // The configuration is little-endian, so bytes 01 00 read as 1; a write shorter than two
        // bytes is logged as 0.
        const unsigned word = length >= 2 ? static_cast<unsigned>(value[0] | value[1] << 8) : 0;
        RELAY_LOG(RELAY_LOG_DEBUG, "%s : Conf handle received : %x, length : %d, data : %x\n",
                  "AppLowEnergyNotifyWriteConfValueCallBack", attributeHandle, length, word);
    }
    // Outside the command-link lock: the control channel takes its own lock first.
    if (first)
        CtrlChnl_Notify_Connection();
    return 0;
}

int APP_BLE_Slave_SetCharacteristicValue(const NETWORK_frame_t *frame)
{
    if (frame->id >= APP_LE_BUFFERS) {
        RELAY_LOG(RELAY_LOG_ERROR,
                  "%s : BLE_PushNextFrameCallback: The frame ID (%hhu) is out of range\n",
                  "APP_BLE_Slave_SetCharacteristicValue", frame->id);
        return -1;
    }
    // The lower bound is tested first so that the unsigned subtraction never wraps. The upper
    // bound has to stay at 18 or less, or the copy below would run past the 20 bytes of value.
    if (frame->size < NETWORK_FRAME_HEADER_SIZE ||
        frame->size - NETWORK_FRAME_HEADER_SIZE > NETWORK_FRAME_BLE_PAYLOAD_MAX)
        return -1;
    const uint8_t payload = static_cast<uint8_t>(frame->size - NETWORK_FRAME_HEADER_SIZE);
    if (frame->id >= 2)
        RELAY_LOG(RELAY_LOG_INFO,
                  "%s : BLE_PushNextFrameCallback: type=%hhu seq=%hhu id=%hhu dataSize=%hhu\n",
                  "APP_BLE_Slave_SetCharacteristicValue", frame->type, frame->seq, frame->id,
                  payload);
    uint8_t value[APP_LE_VALUE_MAX];
    value[0] = frame->type;
    value[1] = frame->seq;
    memcpy(value + kValueHeader, frame->data, payload);
    // The frame id selects the characteristic, the mirror of the receiving side: id 3 goes out on
    // the one registered as 0xFB03.
    BLP_GATT_API_Server_SetCharacteristicValueContent(
        appLowEnergy.notify[frame->id], value, static_cast<uint16_t>(payload + kValueHeader), 1);
    return 0;
}
}
