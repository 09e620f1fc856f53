// The transport's framing: the phone's writes cut by its system, their reassembly into
// messages and their dispatch, and the frames of the relay's notifications.
#include "bls_ftp_server_context.h"

#include "relay_log.h"

#include "azurn_k7_scope.h"
#include "azurn_locked.h"
#include "blp_gatt_server.h"
#include "ozl/sup_time.h"

#include <string.h>

namespace
{

const char kTooLong[] = "error : packet too long";

// The stack answers a write after the write callback has returned, on the transmit queue that
// the notifications fill up, and refuses calls on the written attribute as busy until it has: a
// frame that follows a command waits for that, so that a full queue cannot lose the answer.
void wait_answered(uint16_t handle)
{
    for (;;) {
        uint8_t value[BLS_FTP_VALUE_MAX];
        uint16_t length = sizeof value;
        uint32_t status;
        {
            AzurnK7Scope stack;
            status = BLP_GATT_API_Server_GetCharacteristicValueContent(handle, value, &length);
        }
        if (status != BLP_GATT_BUSY)
            return;
        sup_thread_delay(1);
    }
}

// The stack is entered with the K7 mutex and without the server lock: threads of the stack take
// the server lock while they hold the K7 mutex. The worker holds the lock once.
uint16_t notify(BlsFtpSlot &slot, const uint8_t *data, uint16_t length)
{
    uint8_t frame[BLS_FTP_VALUE_MAX];
    memcpy(frame, data, length);
    const BlsFtpService &s = blsFtpServer.services[slot.service];
    while (slot.commandWritten != 0) {
        slot.commandWritten = 0;
        sup_mutex_unlock(&blsFtpServer.lock);
        wait_answered(s.value[2]);
        sup_mutex_lock(&blsFtpServer.lock);
    }
    slot.handingOver = 1;
    sup_mutex_unlock(&blsFtpServer.lock);
    uint16_t answer;
    {
        AzurnK7Scope stack;
        answer = static_cast<uint16_t>(
            BLP_GATT_API_Server_SetCharacteristicValueContent(s.value[1], frame, length, 1));
    }
    sup_mutex_lock(&blsFtpServer.lock);
    slot.handingOver = 0;
    sup_flag_set(&slot.handed, 1);
    return answer;
}

// The phone may answer a frame before the worker has its lock back to end the string, or to
// move the transfer on, that the frame completed: a message that comes while a frame is handed
// over waits for the worker to take its lock back before it finds the slot busy or the download
// in the wrong state.
void wait_handed_over(BlsFtpSlot &slot)
{
    if (slot.busy == 0 || slot.handingOver == 0)
        return;
    sup_flag_clear(&slot.handed, 1);
    sup_mutex_unlock(&blsFtpServer.lock);
    sup_flag_wait(&slot.handed, 1, SUP_FLAG_CLEAR);
    sup_mutex_lock(&blsFtpServer.lock);
}

// interval × 1.25 ms per connection interval, rounded down.
void wait_intervals(const BlsFtpSlot &slot, uint32_t count)
{
    sup_thread_delay(static_cast<uint64_t>(slot.interval) * count * 5 / 4);
}

void too_long(BlsFtpSlot &slot)
{
    BLS_FTP_Server_SendString(slot.service, slot.user, kTooLong);
}

// The message under way is dropped; the next packet may come from any characteristic.
void abandon(BlsFtpIncoming &in)
{
    in.owner = BLS_FTP_OWNER_NONE;
    in.state = 0;
    in.length = 0;
}

void complete(BlsFtpSlot &slot)
{
    BlsFtpIncoming &in = slot.in;
    in.data[in.length] = 0;
    in.length = static_cast<uint16_t>(in.length + 1);
    in.state = 2;
    wait_handed_over(slot);
    switch (in.owner) {
    case BLS_FTP_OWNER_COMMAND: {
        bool take = true;
        if (slot.busy != 0) {
            if (slot.download.state == 3) {
                BlsFtpServerClearSendFile(slot);
            } else {
                RELAY_LOG(RELAY_LOG_WARNING, "%s, Thread in use!\n",
                          "BlsFtpServerProcessIncomingData");
                take = false;
            }
        }
        BLS_FTP_SERVER_RX_CB rx = blsFtpServer.services[slot.service].rx;
        if (take && rx != nullptr)
            rx(slot.user, reinterpret_cast<const char *>(in.data), in.length);
        break;
    }
    case BLS_FTP_OWNER_ANSWER:
        BlsFtpServerDownloadAnswer(slot);
        break;
    default:
        BlsFtpServerUploadData(slot);
        break;
    }
    abandon(in);
}

} // namespace

void BlsFtpServerProcessIncomingData(BlsFtpSlot &slot, uint8_t owner, uint8_t type,
                                     const uint8_t *data, uint16_t length)
{
    BlsFtpIncoming &in = slot.in;
    const char *function = "BlsFtpServerProcessIncomingData";
    if (in.owner == BLS_FTP_OWNER_NONE) {
        in.owner = owner;
    } else if (in.owner != owner) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, unexpected packet owner change!\n", function);
        return;
    }
    switch (type) {
    case BLS_FTP_START:
        if (length > BLS_FTP_MESSAGE_MAX) {
            RELAY_LOG(RELAY_LOG_WARNING, "%s, Too big DATA packet for owner %d!\n", function,
                      owner);
            if (length == BLS_FTP_VALUE_MAX)
                too_long(slot);
            if (in.state != 1)
                abandon(in);
            return;
        }
        if (in.state == 1)
            RELAY_LOG(RELAY_LOG_WARNING, "%s, Unexpected START packet for owner %d!\n", function,
                      owner);
        memcpy(in.data, data, length);
        in.length = length;
        in.state = 1;
        return;
    case BLS_FTP_DATA:
    case BLS_FTP_STOP:
        if (in.state != 1) {
            RELAY_LOG(RELAY_LOG_WARNING,
                      type == BLS_FTP_DATA ? "%s, Unexpected DATA packet for owner %d!\n"
                                           : "%s, Unexpected STOP packet for owner %d!\n",
                      function, owner);
            abandon(in);
            return;
        }
        if (in.length + length > BLS_FTP_MESSAGE_MAX) {
            RELAY_LOG(RELAY_LOG_WARNING,
                      type == BLS_FTP_DATA ? "%s, Too big DATA packet for owner %d!\n"
                                           : "%s, Too big STOP packet for owner %d!\n",
                      function, owner);
            abandon(in);
            too_long(slot);
            return;
        }
        memcpy(in.data + in.length, data, length);
        in.length = static_cast<uint16_t>(in.length + length);
        if (type == BLS_FTP_STOP)
            complete(slot);
        return;
    case BLS_FTP_UNIQUE:
        if (length > BLS_FTP_MESSAGE_MAX) {
            RELAY_LOG(RELAY_LOG_WARNING, "%s, Too big UNIQUE packet for owner %d!\n", function,
                      owner);
            abandon(in);
            too_long(slot);
            return;
        }
        memcpy(in.data, data, length);
        in.length = length;
        complete(slot);
        return;
    default:
        if (in.state != 1)
            abandon(in);
        return;
    }
}

uint16_t BlsFtpServerSendFrame(BlsFtpSlot &slot, const uint8_t *data, uint16_t length)
{
    if (length >= BLS_FTP_VALUE_MAX)
        return BLS_FTP_FAILURE;
    if (slot.system == BLS_FTP_SYSTEM_IOS) {
        if (slot.maxPayload <= 130 && length > slot.mtu - 3) {
            RELAY_LOG(RELAY_LOG_WARNING, "%s, frame too large (%d/%d)\n", "BlsFtpServerSendFrame",
                      length, slot.mtu - 3);
            return BLS_FTP_FAILURE;
        }
        wait_intervals(slot, 1);
        const uint16_t answer = notify(slot, data, length);
        if (answer == 0)
            return length;
        if (answer == BLP_GATT_CANT_SEND_PACKET) {
            wait_intervals(slot, 7);
            return BLS_FTP_TRY_AGAIN;
        }
        return BLS_FTP_FAILURE;
    }
    if (slot.system != BLS_FTP_SYSTEM_ANDROID)
        return BLS_FTP_FAILURE;
    const uint16_t piece = slot.mtu - 4 < static_cast<int>(BLS_FTP_MESSAGE_MAX)
                               ? static_cast<uint16_t>(slot.mtu - 4)
                               : BLS_FTP_MESSAGE_MAX;
    uint8_t frame[BLS_FTP_VALUE_MAX];
    uint16_t sent = 0;
    do {
        const uint16_t rest = static_cast<uint16_t>(length - sent);
        const uint16_t k = rest < piece ? rest : piece;
        const bool last = k == rest;
        frame[0] = slot.out.multiFrame == 0 ? (last ? BLS_FTP_UNIQUE : BLS_FTP_START)
                                            : (last ? BLS_FTP_STOP : BLS_FTP_DATA);
        memcpy(frame + 1, data + sent, k);
        const uint16_t answer = notify(slot, frame, static_cast<uint16_t>(k + 1));
        if (answer != 0) {
            if (answer != BLP_GATT_CANT_SEND_PACKET)
                return sent;
            wait_intervals(slot, 7);
            return sent != 0 ? sent : BLS_FTP_TRY_AGAIN;
        }
        slot.out.multiFrame = last ? 0 : 1;
        sent = static_cast<uint16_t>(sent + k);
    } while (sent < length);
    return sent;
}

extern "C" uint32_t BlsFtpServerNotifyWriteCallBack(uint16_t userHandle, uint16_t attributeHandle,
                                                    const uint8_t *value, uint16_t length)
{
    AzurnLocked guard(blsFtpServer.lock);
    BlsFtpService *s = BlsFtpServerServiceOf(
        attributeHandle, userHandle,
        "BlsFtpServerNotifyWriteCallBack, WriteCb handle not found (0x%04X) (%d)\n");
    if (s == nullptr)
        return 0;
    BlsFtpSlot *slot = BlsFtpServerSlotOf(*s, userHandle);
    if (value == nullptr || slot == nullptr)
        return 0;
    uint8_t owner = BLS_FTP_OWNER_NONE;
    for (uint8_t i = 0; i < 3; ++i)
        if (attributeHandle == s->value[i])
            owner = static_cast<uint8_t>(i + 1);
    if (owner == BLS_FTP_OWNER_NONE)
        return 0;
    if (owner == BLS_FTP_OWNER_COMMAND)
        slot->commandWritten = 1;
    if (owner == BLS_FTP_OWNER_ANSWER || slot->system == BLS_FTP_SYSTEM_IOS)
        BlsFtpServerProcessIncomingData(*slot, owner, BLS_FTP_UNIQUE, value, length);
    else if (slot->system == BLS_FTP_SYSTEM_ANDROID && length != 0)
        BlsFtpServerProcessIncomingData(*slot, owner, value[0], value + 1,
                                        static_cast<uint16_t>(length - 1));
    return 0;
}
