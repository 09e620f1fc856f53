/*
 * Injects vendor events as the controller would send them and checks what the CSR driver's event
 * hook does with them: store a value in the init record, write a log line or answer the
 * controller. The fixture starts the stack link over a fake controller, then installs the event
 * handler and the hook, and only then do the cases send anything. Messages are handled on the
 * receive task, so a case waits for an effect before it checks it, and reads the shared record
 * under the K7 mutex.
 */
#include "bt_hci_core.h"
#include "bt_hci_csr.h"
#include "bt_hci_evt.h"
#include "bt_hci_vendors.h"
#include "btk_layer.h"
#include "eventually.h"
#include "fake_controller_csr.h"
#include "k7_locked.h"
#include "recorded_calls.h"
#include "stack_link.h"
#include "stack_log.h"
#include "uart_bt.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

namespace
{

using azurn_testing::Bccmd;
using azurn_testing::FakeController;

constexpr uint16_t kGetReq = CSR_BCCMD_GETREQ;
constexpr uint16_t kGetResp = CSR_BCCMD_GETRESP;

// The stack running with the CSR driver's event hook; the controller's messages injected.
class CsrEvents : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    void SetUp() override
    {
        BtH_SetInitInfo(BTH_INITINFO_CSR, &record_);
        azurn_testing::start_stack_link(fake_, UART_BT_RX_RUNNING);
        // A stack an earlier case stopped leaves the layer refusing the host's answers.
        azurn_testing::set_layer_state(BTK_LAYER_BOOTING);
        BtHHost.BtHHC.eventHandler = BtH_Rx_Evt;
        BtHHost.mainState = BTH_MAINST_READY;
        BtH_Set_Manufacturer_Spe_Event_Cb(BtH_CSR_SpecificEvent);
    }
    // The receive task handles the controller's messages under the K7 mutex, the record's lock
    // inside it: once the test holds the mutex, the record is no longer in use.
    void TearDown() override
    {
        azurn_testing::k7_locked([] {});
    }
    template <typename F> auto stored(F field) const
    {
        return azurn_testing::k7_locked([&] { return field(record_); });
    }
    // Event 0xFF is the HCI vendor event. The helper takes the sequence before the variable, the
    // reverse of the parameter order here.
    void send(uint8_t channel, uint16_t type, uint16_t varId, const std::vector<uint16_t> &payload,
              uint16_t sequence = 7, uint16_t status = 0)
    {
        fake_.inject_event(
            0xFF, azurn_testing::bccmd_event(channel, type, sequence, varId, status, payload));
    }
    // The n-th answer of the host.
    Bccmd answer(size_t n)
    {
        // Counting from zero, answer n needs n + 1 vendor commands (opcode 0xFC00). If they don't
        // arrive in time the case fails here, and an empty message is returned instead of indexing
        // past the end.
        EXPECT_TRUE(testing_board::eventually([&] { return fake_.commands(0xFC00).size() > n; }));
        const auto all = fake_.commands(0xFC00);
        return all.size() > n ? azurn_testing::decode_bccmd(all[n].params) : Bccmd{};
    }
    static std::vector<std::string> lines(const std::string &start)
    {
        std::vector<std::string> out;
        for (const std::string &l : azurn_testing::log_lines("BT_CSR"))
            if (l.rfind(start, 0) == 0)
                out.push_back(l);
        return out;
    }

    BtHCsrInitInfo record_{};
    FakeController fake_;
};

TEST_F(CsrEvents, APsResponseKeepsFiftyWordsAndLogsThemEightALine)
{
    // Key 0x0123, a length of 60 words and store 0, followed by the 60 values 0x1000 to 0x103B.
    std::vector<uint16_t> payload{0x0123, 60, 0};
    for (uint16_t i = 0; i < 60; ++i)
        payload.push_back(static_cast<uint16_t>(0x1000 + i));
    send(CSR_DESC_BCCMD, kGetResp, CSR_VARID_PS, payload);
    ASSERT_TRUE(testing_board::eventually(
        [&] { return stored([](const BtHCsrInitInfo &r) { return r.psValueCount; }) == 50; }));
    // Index 49 is the last word kept: 0x1000 + 49 = 0x1031.
    EXPECT_EQ(stored([](const BtHCsrInitInfo &r) { return r.psValue[49]; }), 0x1031);
    // Fifty words at eight a line make six full lines and one of two. The first carries the key
    // and the other six begin with "-", hence seven in all.
    ASSERT_TRUE(testing_board::eventually(
        [&] { return lines("CSR : BCCMD Event - PSkey").size() + lines("-").size() == 7; }));
    const auto first = lines("CSR : BCCMD Event - PSkey");
    ASSERT_EQ(first.size(), 1u);
    // The bracketed length is the 60 words announced, in decimal, not the 50 stored.
    EXPECT_EQ(first[0], "CSR : BCCMD Event - PSkey 0x0123[0060] - stores 0x0000 : 1000 1001 1002 "
                        "1003 1004 1005 1006 1007");
    const auto rest = lines("-");
    EXPECT_EQ(rest.back(), "-" + std::string(55, ' ') + " 1030 1031");
}

// Each block is a length word followed by that many words, so a block's place is found by walking
// over those before it. Block 2 starts after 1 + 1 words for block 0 and 1 + 2 for block 1, at
// index 5, where the length 3 stands.
TEST_F(CsrEvents, DspBlocksAreServedAndABackwardRequestRestartsTheWalk)
{
    // Seven blocks of one to three words.
    static const uint16_t patch[] = {1,    0xA0, 2,    0xB0, 0xB1, 3,    0xC0, 0xC1, 0xC2, 1,
                                     0xD0, 2,    0xE0, 0xE1, 1,    0xF0, 2,    0x90, 0x91};
    record_.dspPatchData = patch;
    record_.dspPatchBlocks = 7;
    struct Case {
        uint16_t block;
        uint16_t status;
        std::vector<uint16_t> words;
    };
    // Block 5 moves the walk forward, 2 lies behind it, and 6 goes forward again. With seven
    // blocks numbered from 0, block 7 is past the end and gets status 4.
    const Case cases[] = {
        {5, 0, {0xF0}}, {2, 0, {0xC0, 0xC1, 0xC2}}, {6, 0, {0x90, 0x91}}, {7, 4, {}}};
    size_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.block);
        send(CSR_DESC_HQ, kGetReq, CSR_VARID_DSP_PATCH, {c.block}, static_cast<uint16_t>(40 + n));
        const Bccmd a = answer(n++);
        EXPECT_EQ(a.channel, CSR_DESC_HQ);
        EXPECT_EQ(a.type, kGetResp);
        // The call to answer() has already advanced n, so n - 1 is the index this request was sent
        // with.
        EXPECT_EQ(a.sequence, 40 + n - 1);
        EXPECT_EQ(a.varId, CSR_VARID_DSP_PATCH);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(std::vector<uint16_t>(a.payload.begin(), a.payload.begin() + c.words.size()),
                  c.words);
        // The position must have moved back from 5 to 2; left at 5, the next forward request would
        // start from the wrong place.
        if (c.block == 2) {
            EXPECT_EQ(azurn_testing::k7_locked([] { return BtHCsrDspLastBlock; }), 2);
        }
    }
}

TEST_F(CsrEvents, ASetRequestOfTheControllerIsAnsweredWithItsPayload)
{
    send(CSR_DESC_HQ, CSR_BCCMD_SETREQ, 0x1234, {0x0A0B, 0x0C0D, 0x0E0F}, 9);
    const Bccmd a = answer(0);
    EXPECT_EQ(a.type, kGetResp);
    EXPECT_EQ(a.sequence, 9);
    EXPECT_EQ(a.varId, 0x1234);
    EXPECT_EQ(a.status, 0);
    // Only the first three words are compared, so padding after them would not matter.
    EXPECT_EQ(std::vector<uint16_t>(a.payload.begin(), a.payload.begin() + 3),
              (std::vector<uint16_t>{0x0A0B, 0x0C0D, 0x0E0F}));
    EXPECT_EQ(a.bytes, 18u); // an answer: only requests are raised to 24
}

TEST_F(CsrEvents, ChannelZeroOutsideTheRestartOnlyLogs)
{
    fake_.inject_event(0xFF, {0x00});
    // Waiting for the log line first shows that the message was handled; an empty command list
    // before that would prove nothing.
    ASSERT_TRUE(
        testing_board::eventually([] { return azurn_testing::logged("BT_CSR", "BTH_OC_NOP"); }));
    EXPECT_TRUE(fake_.commands().empty());
}

// The short message is little-endian: its length field of 5 words covers just type, length,
// sequence, variable 0x2819 and status, leaving no word for the build number.
TEST_F(CsrEvents, ABuildResponseIsStoredAndAShortOneIsNot)
{
    send(CSR_DESC_BCCMD, kGetResp, CSR_VARID_BUILD_ID, {0x2031});
    ASSERT_TRUE(testing_board::eventually(
        [&] { return stored([](const BtHCsrInitInfo &r) { return r.fwVersion; }) == 0x2031; }));
    // A header without its payload word.
    fake_.inject_event(0xFF, {0xC2, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00, 0x19, 0x28, 0x00, 0x00});
    EXPECT_TRUE(testing_board::eventually([] {
        return azurn_testing::logged("BT_CSR", "CSR : BCCMD Event - Invalid FW BuildID length");
    }));
}

} // namespace
