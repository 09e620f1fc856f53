// Stands in for the layers the HCI event handling calls until they are built.
#include "fake_hci_events.h"

#include "bt_hci_acl.h"
#include "bt_hci_eir.h"
#include "bt_hci_evt_layers.h"
#include "bt_hci_inquiry.h"
#include "blt_pum.h"
#include "fake_layers.h"

#include <cstdarg>
#include <cstdio>

namespace azurn_testing
{

uint32_t connect_sco_answer;
uint64_t peer_lmp_features;

void reset_hci_event_fakes()
{
    connect_sco_answer = 0;
    peer_lmp_features = 0;
}

} // namespace azurn_testing

namespace
{

void record(const char *format, ...) __attribute__((format(printf, 1, 2)));

void record(const char *format, ...)
{
    char text[96];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    azurn_testing::record_layer_call(text);
}

} // namespace

extern "C" {

void BtH_RoleSwitchDefault_Cb(uint32_t status, const uint8_t *, uint32_t role, void *)
{
    record("BtH_RoleSwitchDefault_Cb 0x%x %u", static_cast<unsigned>(status), static_cast<unsigned>(role));
}

void BtH_Set_ConnModeDefault_Cb(uint32_t success, const uint8_t *, uint8_t mode, uint16_t interval)
{
    record("BtH_Set_ConnModeDefault_Cb %u %u %u", static_cast<unsigned>(success), mode, interval);
}

void BtH_Read_Clock_OffsetDefault_Cb(uint32_t success, uint16_t handle, uint16_t offset)
{
    record("BtH_Read_Clock_OffsetDefault_Cb %u 0x%04x 0x%04x", static_cast<unsigned>(success), handle, offset);
}

void BtH_RoleDiscoveryDefault_Cb(uint32_t success, uint16_t handle, uint8_t role)
{
    record("BtH_RoleDiscoveryDefault_Cb %u 0x%04x %u", static_cast<unsigned>(success), handle, role);
}

void BtH_Change_ACL_PacketType(uint16_t index)
{
    record("BtH_Change_ACL_PacketType %u", index);
}

void BtH_Set_ConnMode(BtH_ConnModeCb cb, const uint8_t *, uint8_t mode, uint16_t interval)
{
    record("BtH_Set_ConnMode %s %u 0x%04x", cb == nullptr ? "default" : "cb", mode, interval);
}

void BtH_DisableRoleSwitchInLinkPolicy(uint16_t index)
{
    record("BtH_DisableRoleSwitchInLinkPolicy %u", index);
}

void BtH_Specific_AllocSco(uint16_t index, uint16_t aclHandle, uint8_t airCoding)
{
    record("BtH_Specific_AllocSco %u 0x%04x %u", index, aclHandle, airCoding);
}

uint32_t BtH_Specific_ConnectSco(uint16_t index, uint16_t handle, uint32_t, uint32_t message)
{
    record("BtH_Specific_ConnectSco %u 0x%04x 0x%x", index, handle, static_cast<unsigned>(message));
    return azurn_testing::connect_sco_answer;
}

void BtH_Specific_FreeSco(uint16_t index, uint16_t handle, uint8_t airCoding)
{
    record("BtH_Specific_FreeSco %u 0x%04x %u", index, handle, airCoding);
}

void BtH_LC_Process_Sco_Connection_Request(uint16_t index)
{
    record("BtH_LC_Process_Sco_Connection_Request %u", index);
}

void BtH_LC_Accept_Synchro_Connection_Request(uint16_t index, uint16_t maxLatency, uint8_t airCoding,
                                              uint8_t retransmission, uint16_t packetTypes)
{
    record("BtH_LC_Accept_Synchro_Connection_Request %u 0x%02x %u %u 0x%04x", index, maxLatency, airCoding,
           retransmission, packetTypes);
}

void BtH_LC_Reject_Synchro_Connection(const uint8_t *, uint8_t reason)
{
    record("BtH_LC_Reject_Synchro_Connection 0x%02x", reason);
}

void BtH_Add_AudioSynchronous_Link(const uint8_t *, uint32_t esco)
{
    record("BtH_Add_AudioSynchronous_Link %s", esco != 0 ? "eSCO" : "SCO");
}

uint32_t BLT_PUM_HasLMPFeatureByBdAddr(const uint8_t *, uint32_t bit)
{
    return bit < 64 ? static_cast<uint32_t>(azurn_testing::peer_lmp_features >> bit & 1) : 0;
}

void __wrap_BtL_LP_ConnectInd(void *)
{
    record("BtL_LP_ConnectInd");
}

void __wrap_BtL_LP_DisconnectInd(const uint8_t *, uint32_t ctrlType)
{
    record("BtL_LP_DisconnectInd %u", static_cast<unsigned>(ctrlType));
}

void Bt_QOS_flushed_packet(void *)
{
    record("Bt_QOS_flushed_packet");
}

void Bt_QOS_SetMaxSlot(uint8_t slots)
{
    record("Bt_QOS_SetMaxSlot %u", slots);
}
}

extern "C" void Bt_QOS_ACL_send(void *, uint32_t length)
{
    record("Bt_QOS_ACL_send %u", static_cast<unsigned>(length));
}

extern "C" void Bt_QOS_ACL_receive(void *, uint32_t length)
{
    record("Bt_QOS_ACL_receive %u", static_cast<unsigned>(length));
}
