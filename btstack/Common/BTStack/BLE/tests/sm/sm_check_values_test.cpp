// The slot wrappers: both sides of one pairing, each from its own slot, agree on every value.
#include <gtest/gtest.h>

#include <cstring>

#include "BLE_GAP.h"
#include "BLE_SM_Crypto.h"
#include "oracle.h"
#include "recorded_calls.h"
#include "sm_sample_data.h"
#include "module_recorder.h"

namespace
{

void put(uint8_t *field, const Bytes &value)
{
    std::memcpy(field, value.data(), value.size());
}

BLE_GAP_ADDRESS address(const char *most_significant_first, uint32_t type)
{
    BLE_GAP_ADDRESS a{};
    put(a.addr, reversed(from_hex(most_significant_first)));
    a.type = type;
    return a;
}

// One pairing seen from both ends: the initiator's slot and the responder's, the local
// address of each set while it computes.
struct Pairing {
    BLE_GAP_ADDRESS initiator_address, responder_address;
    BLE_SM_SLOT initiator{}, responder{};

    Pairing(BLE_GAP_ADDRESS ia, BLE_GAP_ADDRESS ra) : initiator_address(ia), responder_address(ra)
    {
        initiator.initiator = 1;
        initiator.peerAddress = ra;
        responder.initiator = 0;
        responder.peerAddress = ia;
    }
    // The same value in both slots, local at the initiator and peer at the responder or the
    // reverse.
    void share(uint8_t *at_initiator, uint8_t *at_responder, const Bytes &v)
    {
        put(at_initiator, v);
        put(at_responder, v);
    }

    Bytes value(bool at_initiator, uint32_t which, uint32_t *result = nullptr)
    {
        azurn_testing::set_local_le_address(at_initiator ? initiator_address : responder_address);
        Bytes out(16, 0xee);
        const uint32_t r =
            scComputeCheckValue(at_initiator ? &initiator : &responder, out.data(), which);
        if (result)
            *result = r;
        return out;
    }
};

using namespace sm_sample;

// The Secure Connections sample data as one pairing: A (56:12:37:37:bf:ce, public) initiates,
// B (a7:13:70:2d:cf:c1) responds with the sample R as its r.
Pairing filled_pairing(uint32_t responder_type)
{
    Pairing p(address("56123737bfce", 0), address("a713702dcfc1", responder_type));
    // Only the X coordinates take part.
    p.share(p.initiator.localPublicKey, p.responder.peerPublicKey, u);
    p.share(p.responder.localPublicKey, p.initiator.peerPublicKey, v);
    p.share(p.initiator.localNonce, p.responder.peerNonce, n1);
    p.share(p.responder.localNonce, p.initiator.peerNonce, n2);
    p.share(p.initiator.localR, p.responder.peerR, random_bytes(16, 1));
    p.share(p.responder.localR, p.initiator.peerR, r);
    p.share(p.initiator.macKey, p.responder.macKey, mackey);
    // Pairing Request: code, IO capability 2, OOB 1, AuthReq 1; Response: IO capability 4.
    p.share(p.initiator.pairingRequest, p.responder.pairingRequest, from_hex("01020101100707"));
    p.share(p.initiator.pairingResponse, p.responder.pairingResponse, from_hex("02040009100303"));
    p.initiator.z = p.responder.z = 0x81;
    return p;
}

// LE GAP holds the local address each side computes with.
class SmCheckValues : public ::testing::Test
{
  protected:
    // What reaches the LE host's modules is recorded before they handle it.
    azurn_testing::LeModulesRecorded leModules_;

  protected:
    void SetUp() override { BLE_GAP_Init(); }
};

TEST_F(SmCheckValues, EachValueAgreesBetweenTheTwoRoles)
{
    Pairing p = filled_pairing(1);
    for (uint32_t which = BLE_SM_CHECK_CA; which <= BLE_SM_CHECK_EB; ++which) {
        SCOPED_TRACE(which);
        uint32_t ri = 1, rr = 1;
        const Bytes at_initiator = p.value(true, which, &ri),
                    at_responder = p.value(false, which, &rr);
        EXPECT_EQ(ri, 0u);
        EXPECT_EQ(rr, 0u);
        EXPECT_EQ(at_initiator, at_responder);
        EXPECT_NE(at_initiator, Bytes(16, 0xee));
    }
    // Four different values.
    EXPECT_NE(p.value(true, BLE_SM_CHECK_CA), p.value(true, BLE_SM_CHECK_CB));
    EXPECT_NE(p.value(true, BLE_SM_CHECK_EA), p.value(true, BLE_SM_CHECK_EB));
}

TEST_F(SmCheckValues, InitiatorValuesAreTheSampleFunctions)
{
    Pairing p = filled_pairing(0);
    p.initiator.z = p.responder.z = 0;
    // Ca = f4(PKax, PKbx, Na, 0); Ea = f6(MacKey, Na, Nb, rb, IOcapA, A, B).
    EXPECT_EQ(p.value(true, BLE_SM_CHECK_CA), f4_out);
    EXPECT_EQ(p.value(true, BLE_SM_CHECK_EA), f6_out);
}

TEST_F(SmCheckValues, OtherWhichOrNoOutputIsRefusedUntouched)
{
    Pairing p = filled_pairing(1);
    for (uint32_t which : {0u, 1u, 6u, 0xffffffffu}) {
        SCOPED_TRACE(which);
        uint32_t result = 0;
        EXPECT_EQ(p.value(true, which, &result), Bytes(16, 0xee));
        EXPECT_EQ(result, BLE_SM_ERR_UNSPECIFIED);
    }
    EXPECT_EQ(scComputeCheckValue(&p.initiator, nullptr, BLE_SM_CHECK_CA), BLE_SM_ERR_UNSPECIFIED);
}

TEST_F(SmCheckValues, LegacyConfirmOfTheWorkedExampleInBothRoles)
{
    // Initiator random address a1..a6, responder public b1..b6, TK 0.
    Pairing p(address("a1a2a3a4a5a6", 1), address("b1b2b3b4b5b6", 0));
    for (BLE_SM_SLOT *s : {&p.initiator, &p.responder}) {
        put(s->pairingRequest, preq);
        put(s->pairingResponse, pres);
    }
    for (bool at_initiator : {true, false}) {
        SCOPED_TRACE(at_initiator);
        azurn_testing::set_local_le_address(at_initiator ? p.initiator_address
                                                         : p.responder_address);
        Bytes out(16);
        EXPECT_EQ(
            computeConfirm(at_initiator ? &p.initiator : &p.responder, c1_r.data(), out.data()),
            0u);
        EXPECT_EQ(out, c1_out);
    }
}

} // namespace
