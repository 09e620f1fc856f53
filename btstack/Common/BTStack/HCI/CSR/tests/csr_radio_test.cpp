#include "bt_hci_core.h"
#include "bt_hci_csr.h"
#include "bt_hci_evt.h"
#include "bt_hci_vendors.h"
#include "eventually.h"
#include "fake_controller_csr.h"
#include "k7_locked.h"
#include "stack_link.h"
#include "stack_log.h"
#include "uart_bt.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

using azurn_testing::Bccmd;
using azurn_testing::FakeController;
using Words = std::vector<uint16_t>;

// The stack running with a CSR record; the BCCMD messages read back from the controller. The
// cases call the radio tests and the SCO operations, and set the record, under the K7 mutex, as
// the stack's callers do.
class CsrRadio : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    void SetUp() override
    {
        record_.pcmSourceId = 0xFFFF;
        record_.pcmSinkId = 0xFFFF;
        BtH_SetInitInfo(BTH_INITINFO_CSR, &record_);
        azurn_testing::start_stack_link(fake_, UART_BT_RX_RUNNING);
        BtHHost.BtHHC.eventHandler = BtH_Rx_Evt;
        BtHHost.mainState = BTH_MAINST_READY;
        BtH_Set_Manufacturer_Spe_Event_Cb(BtH_CSR_SpecificEvent);
    }
    // The first n messages sent, once they are there.
    std::vector<Bccmd> sent(size_t n)
    {
        EXPECT_TRUE(testing_board::eventually([&] { return fake_.commands(0xFC00).size() >= n; }));
        std::vector<Bccmd> out;
        for (const auto &c : fake_.commands(0xFC00))
            out.push_back(azurn_testing::decode_bccmd(c.params));
        return out;
    }
    static Words words_of(const Bccmd &m) { return m.payload; }

    // The stack's threads may still read the record as the test ends: it lives as long as
    // the process.
    static inline BtHCsrInitInfo record_{};
    FakeController fake_;
    // Answers each message with its vendor event, which gives the command credit back.
    azurn_testing::FakeCsr csr_{fake_, {.inH4 = true}};
};

// Each radio test's message: SETREQ of 0x5004, the test number, its words (the BCCMD payload
// is padded to the message's minimum length with zeros).
Words test_words(const Bccmd &m, size_t n)
{
    return Words(m.payload.begin(),
                 m.payload.begin() + static_cast<long>(std::min(n, m.payload.size())));
}

TEST_F(CsrRadio, TestsSendTheirNumberAndWords)
{
    struct Case {
        const char *name;
        std::function<void()> call;
        Words words;
    } cases[] = {
        {"TXStart", [] { BtH_CSR_TXStart(2402, 0xFF3F, 4096); }, {1, 2402, 0xFF3F, 4096}},
        {"UAP_LAP", [] { Bth_CSR_Config_UAP_LAP(0x12, 0x345678); }, {30, 0x0012, 0x0034, 0x5678}},
        {"Bit_Err", [] { Bth_CSR_Config_Bit_Err(0x00020304, 1); }, {24, 0x0002, 0x0304, 0x0001}},
        {"Config_Freq", [] { Bth_CSR_Config_Freq(625, 8, 9); }, {22, 625, 9}},
        {"TXData2", [] { BtH_CSR_TXData2(0, 0xFF7F); }, {5, 0, 0xFF7F}},
        {"Pause", [] { Bth_CSR_Pause(); }, {0}},
        {"PCM_Tone", [] { Bth_CSR_PCM_Tone(1000, 8, 7); }, {41, 1000, 8, 7}},
    };
    azurn_testing::k7_locked([&] {
        for (const Case &c : cases)
            c.call();
    });
    const auto messages = sent(std::size(cases));
    ASSERT_EQ(messages.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(messages[i].type, CSR_BCCMD_SETREQ);
        EXPECT_EQ(messages[i].varId, CSR_VARID_RADIO_TEST);
        EXPECT_EQ(test_words(messages[i], cases[i].words.size()), cases[i].words);
    }
    EXPECT_TRUE(azurn_testing::logged(
        "BT_CSR", "CSR : BtH_CSR_TXStart with lo_freq=2402 ; lvl=0xFF3F ; mod_freq=4096"));
}

TEST_F(CsrRadio, ABadArgumentSendsNothing)
{
    struct Case {
        std::function<void()> call;
        const char *warning;
    } cases[] = {
        {[] { BtH_CSR_TXStart(2401, 0, 0); },
         "CSR : BtH_CSR_TXStart Bad lo_freq : 2401 (min 2402, max 2495)"},
        {[] { BtH_CSR_TXStart(2402, 0xFF40, 0); },
         "CSR : BtH_CSR_TXStart Bad lvl : 0xFF40 (min 0, max 0xFF3F)"},
        {[] { BtH_CSR_RXStart2(3001, 0, 0); },
         "CSR : BtH_CSR_RXStart2 Bad lo_freq : 3001 (min 0, max 3000)"},
        {[] { Bth_CSR_Config_Freq(625, 9, 1); },
         "CSR : Bth_CSR_Config_Freq Bad lbs_off : 9 (min 1, max 8)"},
        {[] { Bth_CSR_Config_UAP_LAP(0, 0x1000000); },
         "CSR : Bth_CSR_Config_UAP_LAP Bad lap : 0x01000000 (min 0, max 0x00FFFFFF)"},
        {[] { BtH_CSR_PCM_LB(3); }, "CSR : BtH_CSR_PCM_LB Bad pcm_mode : 3 (min 0, max 2)"},
        {[] { BtHCsrRadioTest(1, 4, 0, 0, 0); }, "CSR : TestMode - Too many parameters"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.warning);
        azurn_testing::k7_locked(c.call);
        EXPECT_TRUE(testing_drivers::logged_containing("BT_CSR", c.warning));
    }
    azurn_testing::k7_locked(Bth_CSR_Radio_Status_Array); // the only message
    const auto messages = sent(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(test_words(messages[0], 1), Words{39});
}

TEST_F(CsrRadio, PcmLoopBackSendsTheStreamsItKnows)
{
    azurn_testing::k7_locked([] {
        BtH_CSR_PCM_LB(1); // before the audio configuration: the test alone
        record_.pcmSourceId = 0x11;
        record_.pcmSinkId = 0x22;
        BtH_CSR_PCM_LB(2);
    });
    const auto messages = sent(4);
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[0].varId, CSR_VARID_RADIO_TEST);
    EXPECT_EQ(test_words(messages[0], 2), (Words{11, 1}));
    EXPECT_EQ(messages[1].varId, 0x486B);
    EXPECT_EQ(test_words(messages[1], 1), Words{0x11});
    EXPECT_EQ(messages[2].varId, 0x486C);
    EXPECT_EQ(test_words(messages[2], 1), Words{0x22});
    EXPECT_EQ(test_words(messages[3], 2), (Words{11, 2}));
}

TEST_F(CsrRadio, SlotsConnectToNothingAndDisconnectMapsScoToPcm)
{
    azurn_testing::k7_locked([] {
        record_.pcmSourceId = 0x31;
        record_.pcmSinkId = 0x32;
        BtH_CSR_ConnectSlot(1, 0x0101);
        BtH_CSR_DisconnectSlot();
    });
    const auto messages = sent(1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].varId, 0x506A);
    EXPECT_EQ(test_words(messages[0], 2), (Words{0x31, 0x32}));
    EXPECT_TRUE(azurn_testing::logged("BT_CSR", "CSR : MAP SCO audio"));
    azurn_testing::k7_locked([] { record_.scoHandle = 4; });
    EXPECT_EQ(BtH_CSR_IsScoConnectedToPCM(4), 0u);
    azurn_testing::k7_locked([] { record_.scoState = CSR_SCO_CONNECTED_TO_PCM; });
    EXPECT_EQ(BtH_CSR_IsScoConnectedToPCM(4), 1u);
    EXPECT_EQ(BtH_CSR_IsScoConnectedToPCM(5), 0u);
}

} // namespace
