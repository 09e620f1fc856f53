/*
 * Sets up, accepts and ends the audio links (SCO or eSCO) that run beside a device's ACL link. The
 * ACL record supplies the handle and the air coding, and the audio link gets a connection entry of
 * its own. Setup and accept requests use the enhanced HCI commands when the controller announces
 * them, else the legacy ones, both built with the same small writer. Hooks for some makers'
 * controllers route the audio to the PCM interface. Connection records are read and changed under
 * BtH_Lock.
 */
#include "bt_hci_sco.h"

#include "azurn_assert.h"
#include "azurn_log.h"
#include "bt_hci_broadcom.h"
#include "bt_hci_cmd.h"
#include "bt_hci_company.h"
#include "bt_hci_conn.h"
#include "bt_hci_core.h"
#include "bt_hci_csr.h"
#include "bt_hci_host.h"
#include "bt_hci_opcodes.h"
#include "bt_hci_user_policy.h"
#include "btk_buf.h"

#include <string.h>

namespace
{

// A feature number counted over all the feature bytes: 31 is byte 3, bit 7.
constexpr unsigned kExtendedScoBit = 31;
// In bytes per second, for each direction: 64 kbit/s.
constexpr uint32_t kBandwidth = 8000;
constexpr uint8_t kRemoteUserTerminated = 0x13;

// The voice parameters of the enhanced commands, by air coding (transparent or not).
struct EnhancedVoice {
    uint8_t airCoding;
    uint8_t codingId;
    uint16_t frameSize;
    // Bytes per second on the host side, with 16-bit samples: 32000 is 16 kHz, 16000 is 8 kHz.
    uint32_t ioBandwidth;
    uint16_t codedSize;
};
// Coding id 0x05 is mSBC and 0x02 is CVSD. The transparent row thus serves wide-band speech.
constexpr EnhancedVoice kTransparentVoice = {BTH_AIR_CODING_TRANSPARENT, 0x05, 1, 32000, 1};
constexpr EnhancedVoice kOtherVoice = {BTH_AIR_CODING_CVSD, 0x02, 1, 16000, 16};
constexpr uint8_t kLinearPcm = 0x04;
// Replaces the frame size of 1 for one maker's controllers, and only when the coding is not
// transparent.
constexpr uint16_t kMarvellCvsdFrameSize = 60;

// The octet and bit are those of the controller's supported-commands mask. With octet 29 at 0x18,
// bits 3 and 4 are both set, so enhanced setup and enhanced accept are both used.
bool command_announced(unsigned octet, unsigned bit)
{
    return (BtHHost.supportedCommands[octet] >> bit & 1) != 0;
}

bool feature(unsigned byte, unsigned bit)
{
    return (BtHHost.localFeatures[byte] >> bit & 1) != 0;
}

// EDR eSCO at 2 Mb/s.
bool edr_esco()
{
    return feature(5, 5);
}

uint16_t voice_setting(uint8_t airCoding)
{
    // 0x0060 asks for linear 16-bit two's complement samples, and the low two bits carry the air
    // coding: 0 gives 0x0060, 3 gives 0x0063.
    return static_cast<uint16_t>(0x0060 | (airCoding & 3));
}

// Appends values lowest byte first and moves p along. It knows no end, so each caller's array must
// be exactly as long as the fields it writes.
struct Writer {
    uint8_t *p;
    void u8(uint8_t v) { *p++ = v; }
    void u16(uint16_t v)
    {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v)
    {
        u16(static_cast<uint16_t>(v));
        u16(static_cast<uint16_t>(v >> 16));
    }
    // Five bytes: the coding id, then the company and vendor codec ids, which are not used for a
    // standard coding.
    void coding(uint8_t id)
    {
        u8(id);
        u16(0xFFFF);
        u16(0xFFFF);
    }
    void bytes(const uint8_t *b, size_t n)
    {
        memcpy(p, b, n);
        p += n;
    }
};

// The 57 bytes after the handle or address of the enhanced commands.
void enhanced_voice(Writer &w, uint16_t maxLatency, uint8_t airCoding, uint8_t retransmission,
                    uint16_t packetTypes)
{
    // Every coding other than transparent takes the CVSD row, u-law and A-law included.
    const EnhancedVoice &v =
        airCoding == BTH_AIR_CODING_TRANSPARENT ? kTransparentVoice : kOtherVoice;
    const uint16_t frame =
        airCoding != BTH_AIR_CODING_TRANSPARENT && BtHHost.manufacturer == BTH_MANUFACTURER_MARVELL
            ? kMarvellCvsdFrameSize
            : v.frameSize;
    // The fields up to the latency go in pairs, transmit then receive or input then output, with
    // the same value in both. The order and widths are fixed by the command, and adding or
    // dropping a field breaks the array sizes of both callers.
    w.u32(kBandwidth);
    w.u32(kBandwidth);
    w.coding(v.codingId);
    w.coding(v.codingId);
    w.u16(frame);
    w.u16(frame);
    w.u32(v.ioBandwidth);
    w.u32(v.ioBandwidth);
    w.coding(kLinearPcm);
    w.coding(kLinearPcm);
    w.u16(v.codedSize);
    w.u16(v.codedSize);
    w.u8(2); // two's complement
    w.u8(2);
    w.u8(0); // sample payload MSB position
    w.u8(0);
    w.u8(1); // data path
    w.u8(1);
    w.u8(16); // transport unit size
    w.u8(16);
    w.u16(maxLatency);
    w.u16(packetTypes);
    w.u8(retransmission);
}

// Bandwidths, latency, voice setting, effort and packet types of the legacy commands.
void legacy_voice(Writer &w, uint16_t maxLatency, uint8_t airCoding, uint8_t retransmission,
                  uint16_t packetTypes)
{
    // 15 bytes in all: 4 + 4 + 2 + 2 + 1 + 2.
    w.u32(kBandwidth);
    w.u32(kBandwidth);
    w.u16(maxLatency);
    w.u16(voice_setting(airCoding));
    w.u8(retransmission);
    w.u16(packetTypes);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "TxBandwidth = %X, RxBandwidth = %X MaxLatency = %X", kBandwidth,
            kBandwidth, maxLatency);
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "VoiceSetting = %X, RetransEffort = %X, PacketType = %X",
            voice_setting(airCoding), retransmission, packetTypes);
}

void send(uint16_t opcode, const uint8_t *params, size_t length)
{
    BtH_Tx_CmdParams(opcode, params, static_cast<uint32_t>(length));
}

void handle_esco(const BtHConnRec &acl)
{
    const bool transparent = acl.airCoding == BTH_AIR_CODING_TRANSPARENT;
    // The low bits allow packet types, while those from 0x0040 to 0x0200 forbid EDR ones. 0x0308
    // allows EV3, 2-EV3 and 3-EV3; 0x0388 also forbids 3-EV3 for transparent audio.
    uint16_t packets = transparent ? 0x0388 : 0x0308;
    // That peer cannot take 2-EV3.
    if (acl.remoteManufacturer == 13 && acl.remoteSubversion == 0x1126)
        packets = static_cast<uint16_t>(packets | 0x0040);
    // Latency is at most 14 ms. Transparent audio asks for retransmission tuned to link quality
    // (2), the others for the power-saving kind (1).
    BtH_LC_Enhanced_Setup_Synchronous_Connection(acl.ConnHnd, 14, acl.airCoding,
                                                 transparent ? 2 : 1, packets);
}

void handle_sco(const BtHConnRec &acl)
{
    // Plain SCO has no retransmission, hence effort 0. HV1 and HV3 are allowed (0x0005); a
    // controller that knows EDR eSCO must also be told to keep off the four EDR types (0x03C0).
    BtH_LC_Enhanced_Setup_Synchronous_Connection(acl.ConnHnd, 7, acl.airCoding, 0,
                                                 edr_esco() ? 0x03C5 : 0x0005);
}

// The device's SCO entry, else its eSCO entry (being set up included), or BTH_INVALID_IDX.
uint16_t audio_entry(const uint8_t *address)
{
    const uint16_t sco = BtH_Find_Link_Idx(address, BTH_LINK_SCO);
    return sco != BTH_INVALID_IDX ? sco : BtH_Find_Link_Idx(address, BTH_LINK_ESCO);
}

} // namespace

extern "C" {

uint8_t BtH_GetAirCodingFormat(uint8_t airMode)
{
    // By air mode: u-law, A-law, CVSD, transparent, then the two codings newer controllers add.
    static const uint8_t codings[] = {BTH_AIR_CODING_ULAW, BTH_AIR_CODING_ALAW,
                                      BTH_AIR_CODING_CVSD, BTH_AIR_CODING_TRANSPARENT,
                                      BTH_AIR_CODING_CVSD, BTH_AIR_CODING_TRANSPARENT};
    // An air mode above 5 is treated as CVSD.
    return airMode < sizeof codings ? codings[airMode] : BTH_AIR_CODING_CVSD;
}

uint32_t BtH_IsESCOSupported(const uint8_t *address)
{
    if (address == nullptr)
        return 0;
    // Both ends must have the feature: the local bit is read here and the peer's through the user
    // policy. Without a policy the answer is no.
    const bool local = feature(kExtendedScoBit / 8, kExtendedScoBit % 8);
    const BTH_USER_POLICY *users = BtH_UserPolicy();
    return local && users != nullptr && users->hasLmpFeature(address, kExtendedScoBit) != 0 ? 1 : 0;
}

void BtH_Add_Audio_Link(const uint8_t *address)
{
    if (address == nullptr)
        return;
    BtH_Lock();
    const BtHConnRec *acl = BtH_Find_Link(address, BTH_LINK_ACL);
    // Copied under the lock; after the unlock the pointer is only compared with null.
    const bool forbidden = acl != nullptr && acl->escoForbidden != 0;
    BtH_Unlock();
    if (acl == nullptr)
        return;
    // Chooses eSCO only if both ends support it and the ACL record does not forbid it, else SCO.
    // The lock is already released, as the callee allocates an entry before taking it.
    BtH_Add_AudioSynchronous_Link(address, BtH_IsESCOSupported(address) != 0 && !forbidden ? 1 : 0);
}

void BtH_Add_AudioSynchronous_Link(const uint8_t *address, uint32_t esco)
{
    if (address == nullptr)
        return;
    const uint8_t type = esco != 0 ? BTH_LINK_ESCO : BTH_LINK_SCO;
    const uint16_t index = BtH_Alloc_Conn(address, type);
    if (!AZURN_CHECK(index != BTH_INVALID_IDX, "idx != MAX_UINT16"))
        return;
    BtH_Lock();
    BtHConnRec &c = BtHConn[index];
    c.linkType = type;
    c.direction = BTH_DIR_LOCAL;
    // Looked up here because the link may have gone since the caller checked.
    const BtHConnRec *acl = BtH_Find_Link(address, BTH_LINK_ACL);
    if (!AZURN_CHECK(acl != nullptr, "FALSE")) {
        BtH_Unlock();
        return;
    }
    c.airCoding = acl->airCoding;
    // The maker's PCM setup comes before the request, so the audio path is configured by the time
    // the link opens.
    BtH_Specific_AllocSco(index, acl->ConnHnd, acl->airCoding);
    // The request is built while the lock is held, because the helpers read the ACL record by
    // reference.
    if (esco != 0)
        handle_esco(*acl);
    else
        handle_sco(*acl);
    BtH_Unlock();
}

// Uses the older Add SCO command with the caller's packet types, and does not choose between SCO
// and eSCO.
void BtH_Add_SCO_Link(const uint8_t *address, uint16_t packetTypes)
{
    if (address == nullptr)
        return;
    BtH_Lock();
    const BtHConnRec *acl = BtH_Find_Link(address, BTH_LINK_ACL);
    // Copied under the lock, since the record may change before the command is built.
    const uint16_t aclHandle = acl != nullptr ? acl->ConnHnd : BTH_CONN_FREE;
    BtH_Unlock();
    if (acl == nullptr) {
        OZL_LOG(BT_HCI, SUP_LOG_WARN, "NO ACL CONNECTION WITH THIS BDADDR");
        return;
    }
    const uint16_t index = BtH_Alloc_Conn(address, BTH_LINK_SCO);
    if (!AZURN_CHECK(index != BTH_INVALID_IDX, "idx != MAX_UINT16"))
        return;
    BtH_Lock();
    BtHConn[index].linkType = BTH_LINK_SCO;
    BtHConn[index].direction = BTH_DIR_LOCAL;
    BtH_Unlock();
    uint8_t p[4];
    Writer w{p};
    w.u16(aclHandle);
    w.u16(packetTypes);
    // A command that was dropped brings no event, so nothing else would release the entry just
    // allocated.
    if (BtH_Tx_CmdParams(BTH_OC_ADD_SCO_CONNECTION, p, sizeof p) == BTH_TX_DROPPED) {
        BtH_Lock();
        BtH_Remove_Conn(index);
        BtH_Unlock();
    }
}

void BtH_LC_Enhanced_Setup_Synchronous_Connection(uint16_t aclHandle, uint16_t maxLatency,
                                                  uint8_t airCoding, uint8_t retransmission,
                                                  uint16_t packetTypes)
{
    // Octet 29, bit 3 announces the enhanced setup command.
    if (command_announced(29, 3)) {
        // The handle's 2 bytes plus the 57 of enhanced_voice.
        uint8_t p[59];
        Writer w{p};
        w.u16(aclHandle);
        enhanced_voice(w, maxLatency, airCoding, retransmission, packetTypes);
        AZURN_CHECK(BtH_Tx_CmdParams(BTH_OC_ENHANCED_SETUP_SYNCHRONOUS_CONNECTION, p, sizeof p) !=
                        BTH_TX_DROPPED,
                    "FALSE");
        return;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Setup synchronous connection handle = %X", aclHandle);
    // The handle's 2 bytes plus the 15 of legacy_voice.
    uint8_t p[17];
    Writer w{p};
    w.u16(aclHandle);
    legacy_voice(w, maxLatency, airCoding, retransmission, packetTypes);
    send(BTH_OC_SETUP_SYNCHRONOUS_CONNECTION, p, sizeof p);
}

void BtH_LC_Accept_Synchro_Connection_Request(uint16_t index, uint16_t maxLatency,
                                              uint8_t airCoding, uint8_t retransmission,
                                              uint16_t packetTypes)
{
    if (!AZURN_CHECK(index < BTH_MAX_CONN, "bdaddr != NULL"))
        return;
    uint8_t address[6];
    BtH_Lock();
    // The accept commands name the peer by address, as the link has no handle yet. It is copied so
    // that the lock need not be held while sending.
    memcpy(address, BtHConn[index].bdAddr, sizeof address);
    BtH_Unlock();
    if (command_announced(29, 4)) {
        // The address's 6 bytes plus 57; the legacy form below needs 6 + 15 = 21.
        uint8_t p[63];
        Writer w{p};
        w.bytes(address, 6);
        enhanced_voice(w, maxLatency, airCoding, retransmission, packetTypes);
        send(BTH_OC_ENHANCED_ACCEPT_SYNCHRONOUS_CONNECTION, p, sizeof p);
        return;
    }
    OZL_LOG(BT_HCI, SUP_LOG_INFO, "Accept synchronous connection");
    uint8_t p[21];
    Writer w{p};
    w.bytes(address, 6);
    legacy_voice(w, maxLatency, airCoding, retransmission, packetTypes);
    send(BTH_OC_ACCEPT_SYNCHRONOUS_CONNECTION, p, sizeof p);
}

// Answers a peer's request for an audio link with the air coding of its ACL link. Without an ACL
// link no answer is sent.
void BtH_LC_Process_Sco_Connection_Request(uint16_t index)
{
    if (index >= BTH_MAX_CONN)
        return;
    BtH_Lock();
    const BtHConnRec *acl = BtH_Find_Link(BtHConn[index].bdAddr, BTH_LINK_ACL);
    const uint8_t airCoding = acl != nullptr ? acl->airCoding : 0;
    BtH_Unlock();
    if (!AZURN_CHECK(acl != nullptr, "FALSE"))
        return;
    // Accepts with 7 ms latency and no retransmission. The two masks differ only in bit 0x0080,
    // which forbids 3-EV3 and is set when the controller knows EDR eSCO.
    BtH_LC_Accept_Synchro_Connection_Request(index, 7, airCoding, 0, edr_esco() ? 0xFFC5 : 0xFF45);
}

void BtH_LC_Reject_Synchro_Connection(const uint8_t *address, uint8_t reason)
{
    if (!AZURN_CHECK(address != nullptr, "bdaddr != NULL"))
        return;
    uint8_t p[7];
    memcpy(p, address, 6);
    p[6] = reason;
    send(BTH_OC_REJECT_SYNCHRONOUS_CONNECTION, p, sizeof p);
}

// What happens depends on the entry's handle: an open link is disconnected, one being set up is
// marked for later, and one at or above BTH_CONN_DISC is left alone.
void BtH_Remove_Audio_Link(const uint8_t *address)
{
    if (address == nullptr)
        return;
    BtH_Lock();
    const uint16_t index = audio_entry(address);
    bool disconnect = false;
    uint8_t type = BTH_LINK_SCO;
    if (index != BTH_INVALID_IDX) {
        BtHConnRec &c = BtHConn[index];
        // Passed on with the disconnection, so that an eSCO link is ended as eSCO and not as SCO.
        type = c.linkType;
        if (c.ConnHnd == BTH_CONN_PENDING) {
            OZL_LOG(BT_HCI, SUP_LOG_INFO, "Ask for Sco disconnection");
            // There is no handle to disconnect yet, so the wish is recorded in the entry.
            c.scoDisconnectRequested = 1;
        } else {
            disconnect = c.ConnHnd < BTH_CONN_DISC;
        }
    }
    BtH_Unlock();
    if (disconnect)
        BtH_LP_DisconnectReq(address, BTH_CTRLR_TYPE_BREDR, type, kRemoteUserTerminated);
}

void BtH_Change_SCO_PacketType(const uint8_t *address, uint16_t packetTypes)
{
    if (address == nullptr)
        return;
    BtH_Lock();
    // Looks for a SCO entry only; an eSCO link is left unchanged.
    const BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_SCO);
    if (c != nullptr) {
        uint8_t p[4];
        Writer w{p};
        w.u16(c->ConnHnd);
        w.u16(packetTypes);
        send(BTH_OC_CHANGE_CONNECTION_PACKET_TYPE, p, sizeof p);
    }
    BtH_Unlock();
}

// An entry still being set up counts as a link here, whereas BtH_Find_SCO wants a handle below
// BTH_CONN_DISC.
uint32_t BtH_Check_SCO_Link(const uint8_t *address)
{
    if (address == nullptr)
        return 0;
    BtH_Lock();
    const bool found = audio_entry(address) != BTH_INVALID_IDX;
    BtH_Unlock();
    return found ? 1 : 0;
}

uint32_t BtH_Find_SCO(void)
{
    BtH_Lock();
    bool found = false;
    // Goes through every connection entry, so it finds an audio link with whatever device.
    for (const BtHConnRec &c : BtHConn)
        found = found || (c.ConnHnd < BTH_CONN_DISC && c.type == BTH_CTRLR_TYPE_BREDR &&
                          (c.linkType == BTH_LINK_SCO || c.linkType == BTH_LINK_ESCO));
    BtH_Unlock();
    return found ? 1 : 0;
}

// Stricter than BtH_Check_SCO_Link: the audio routing must be finished too.
uint32_t BtH_Check_EffectivelyOpenedSCOLink(const uint8_t *address)
{
    if (!AZURN_CHECK(address != nullptr, "FALSE"))
        return 0;
    BtH_Lock();
    const BtHConnRec *sco = BtH_Find_Link(address, BTH_LINK_SCO);
    if (sco == nullptr)
        sco = BtH_Find_Link(address, BTH_LINK_ESCO);
    // The index is used below only when an entry was found.
    const uint16_t index = BtH_GetConnIdxFromConn(sco);
    BtH_Unlock();
    return sco != nullptr ? BtH_Specific_CheckScoConfigurationfinished(index) : 0;
}

void BtH_Specific_AllocSco(uint16_t, uint16_t, uint8_t airCoding)
{
    // Only one maker's controllers are configured at this point. The argument is 1 for transparent
    // audio and 0 for any other coding.
    if (BtHHost.manufacturer == BTH_MANUFACTURER_BROADCOM)
        BtH_Broadcom_ConfigurePCM(airCoding == BTH_AIR_CODING_TRANSPARENT ? 1 : 0);
}

uint32_t BtH_Specific_ConnectSco(uint16_t index, uint16_t handle, uint32_t airCoding, uint32_t)
{
    // The CSR driver routes the audio but raises no message of its own: the caller does.
    if (BtHHost.manufacturer == BTH_MANUFACTURER_CSR)
        BtH_CSR_ConnectScoToPCM(index, handle, static_cast<uint16_t>(airCoding), 0);
    return 0;
}

void BtH_Specific_FreeSco(uint16_t, uint16_t, uint8_t)
{
    if (BtHHost.manufacturer == BTH_MANUFACTURER_CSR)
        BtH_CSR_DisconnectScoFromPCM();
}

uint32_t BtH_Specific_CheckScoConfigurationfinished(uint16_t index)
{
    // Other makers' controllers have no routing step to wait for, so the answer is 1 at once.
    return BtHHost.manufacturer == BTH_MANUFACTURER_CSR
               ? BtH_CSR_IsScoConnectedToPCM(static_cast<uint8_t>(index))
               : 1;
}
}
