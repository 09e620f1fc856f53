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
uint32_t role_switch_allowed = 1;
uint64_t peer_lmp_features;
uint32_t sdp_uuid16_missing, sdp_uuid32_present, sdp_uuid128_present;

void reset_hci_event_fakes()
{
    connect_sco_answer = 0;
    role_switch_allowed = 1;
    peer_lmp_features = 0;
    sdp_uuid16_missing = sdp_uuid32_present = sdp_uuid128_present = 0;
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

void BtH_Change_ACL_PacketType(uint16_t index)
{
    record("BtH_Change_ACL_PacketType %u", index);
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

void BtL_LP_ConnectInd(void *)
{
    record("BtL_LP_ConnectInd");
}

void BtL_LP_DisconnectInd(const uint8_t *, uint32_t ctrlType)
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

uint32_t BLT_PUM_IsRoleSwitchPolicyAllowed(void)
{
    return azurn_testing::role_switch_allowed;
}

uint32_t BtS_UUID16SizeExists(void)
{
    return azurn_testing::sdp_uuid16_missing;
}

uint32_t BtS_UUID32SizeExists(void)
{
    return azurn_testing::sdp_uuid32_present;
}

uint32_t BtS_UUID128SizeExists(void)
{
    return azurn_testing::sdp_uuid128_present;
}

void BtS_IncreaseUUIDList(uint16_t uuid)
{
    record("BtS_IncreaseUUIDList 0x%04x", uuid);
}

void BtS_DescreaseUUIDList(uint16_t uuid)
{
    record("BtS_DescreaseUUIDList 0x%04x", uuid);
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
