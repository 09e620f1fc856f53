/*
 * Runs device inquiries of the started stack against a fake controller. A case posts the start
 * command to the user manager, waits for the HCI Inquiry command, then plays the controller by
 * injecting results and the inquiry's completion. Names that did not come with a result are asked
 * for with remote name requests, which the fixture's script answers. Last, the case waits for the
 * ready announcement and checks BLTDiscoveryTab, the one table that successive inquiries reuse.
 */
#include "pum_bench.h"
#include "stack_log.h"

#include "ozl/supervis.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::FakeController;
using azurn_testing::HciCommand;
using azurn_testing::Script;
using pum_bench::Note;

constexpr uint16_t kInquiryCommand = 0x0401;
constexpr uint16_t kRemoteNameCommand = 0x0419;

Bytes device(uint8_t n)
{
    return {n, 0x22, 0x33, 0x44, 0x55, 0x66};
}

void append(Bytes &b, const Bytes &more)
{
    b.insert(b.end(), more.begin(), more.end());
}

// An Inquiry Result of one device, class of device 0x5A020C.
Bytes inquiry_result(uint8_t n)
{
    Bytes p{1};
    append(p, device(n));
    // Page scan repetition mode, two reserved bytes, the class of device low byte first (0C 02 5A
    // is 0x5A020C), then the clock offset.
    append(p, {0x01, 0x00, 0x00, 0x0C, 0x02, 0x5A, 0x00, 0x00});
    return p;
}

// An Extended Inquiry Result of one device with its complete name.
Bytes extended_result(uint8_t n, const std::string &name)
{
    Bytes p{1};
    append(p, device(n));
    // One reserved byte here instead of two, and the signal strength behind the clock offset: 0xC4
    // is -60 dBm as a signed byte.
    append(p, {0x01, 0x00, 0x0C, 0x02, 0x5A, 0x00, 0x00, 0xC4});
    // The length byte counts the type byte too: "Handset" gives 8, then 0x09 for a complete name.
    // The whole field is 240 bytes, so a name must fit in 238.
    Bytes eir{static_cast<uint8_t>(name.size() + 1), 0x09};
    eir.insert(eir.end(), name.begin(), name.end());
    eir.resize(240, 0);
    append(p, eir);
    return p;
}

class UserInquiry : public pum_bench::StartedStack
{
  protected:
    void SetUp() override
    {
        // Answered with a status alone: results and the completion come when a case injects them.
        fake_.script(kInquiryCommand, Script::command_status(0));
        // Each name request is answered with "Device <first address byte>".
        fake_.script(kRemoteNameCommand, Script::handle([](FakeController &f, const HciCommand &c) {
                         f.command_status(kRemoteNameCommand, 0);
                         Bytes p{0};
                         p.insert(p.end(), c.params.begin(), c.params.begin() + 6);
                         const std::string name = "Device " + std::to_string(c.params[0]);
                         Bytes text(name.begin(), name.end());
                         text.resize(248, 0);
                         append(p, text);
                         f.inject_event(0x07, p, std::chrono::milliseconds(20));
                     }));
        StartedStack::SetUp();
    }
    // Starts an inquiry and waits for its command.
    HciCommand start(uint32_t param)
    {
        // Counted first, so that a case's second inquiry is not satisfied by the command of its
        // first.
        const size_t before = fake_.commands(kInquiryCommand).size();
        sup_post_message(BPUM, MBPUM_CMD_START_INQUIRY, param);
        EXPECT_TRUE(testing_board::eventually(
            [&] { return fake_.commands(kInquiryCommand).size() > before; }, 10000));
        const auto sent = fake_.commands(kInquiryCommand);
        return sent.empty() ? HciCommand{} : sent.back();
    }
    static bool ready_after(size_t n) { return heard_more(MBLTK_EVT_BTSERVICE_INQUIRY_READY, n); }
    static size_t ready_count() { return count(MBLTK_EVT_BTSERVICE_INQUIRY_READY); }
};

TEST_F(UserInquiry, ParameterZeroIsAGeneralInquiryOfLengthTen)
{
    const HciCommand c = start(0);
    ASSERT_GE(c.params.size(), 4u);
    // The general inquiry access code 0x9E8B33, low byte first, then the length in units of 1.28
    // s.
    EXPECT_EQ(Bytes(c.params.begin(), c.params.begin() + 4), (Bytes{0x33, 0x8B, 0x9E, 10}));
    EXPECT_EQ(BLTDiscoveryTab.codFilter, 0u);
    // The low byte of the parameter is the length, the upper 24 bits the class filter.
    const HciCommand filtered = start(0x5A020C << 8 | 5);
    ASSERT_GE(filtered.params.size(), 4u);
    EXPECT_EQ(filtered.params[3], 5);
    EXPECT_EQ(BLTDiscoveryTab.codFilter, 0x5A020Cu);
}

TEST_F(UserInquiry, NamesAreFetchedOneByOneThenTheTableIsAnnounced)
{
    start(0);
    for (uint8_t n = 1; n <= 5; ++n)
        fake_.inject_event(0x02, inquiry_result(n));
    fake_.inject_event(0x01, {0x00});
    ASSERT_TRUE(ready_after(0));
    const auto names = fake_.commands(kRemoteNameCommand);
    ASSERT_EQ(names.size(), 4u) << "a fifth device is not kept";
    for (uint8_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(Bytes(names[n].params.begin(), names[n].params.begin() + 6), device(n + 1));
    }
    EXPECT_EQ(notes().back(), (Note{MBLTK_EVT_BTSERVICE_INQUIRY_READY,
                                    reinterpret_cast<uintptr_t>(&BLTDiscoveryTab)}));
    ASSERT_EQ(BLTDiscoveryTab.count, 4);
    for (uint8_t n = 0; n < 4; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(std::string(BLTDiscoveryTab.entries[n].name), "Device " + std::to_string(n + 1));
        EXPECT_NE(BLTDiscoveryTab.entries[n].nameType, 0);
        EXPECT_EQ(BLTDiscoveryTab.entries[n].classOfDevice, 0x5A020Cu);
    }
    // One announcement for the whole table, not one for each name.
    EXPECT_EQ(ready_count(), 1u);
}

TEST_F(UserInquiry, KnownNamesOrNoDeviceAnnounceAtOnce)
{
    start(0);
    fake_.inject_event(0x2F, extended_result(1, "Handset"));
    fake_.inject_event(0x01, {0x00});
    ASSERT_TRUE(ready_after(0));
    EXPECT_TRUE(fake_.commands(kRemoteNameCommand).empty()) << "the name came with the result";
    EXPECT_EQ(BLTDiscoveryTab.count, 1);
    EXPECT_STREQ(BLTDiscoveryTab.entries[0].name, "Handset");

    start(0);
    EXPECT_EQ(BLTDiscoveryTab.count, 0) << "a new inquiry empties the table";
    fake_.inject_event(0x01, {0x00});
    // The first inquiry's announcement is already counted, so a second one is awaited.
    ASSERT_TRUE(ready_after(1));
    EXPECT_EQ(BLTDiscoveryTab.count, 0);
}

} // namespace
