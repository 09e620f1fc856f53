/*
 * Captures HCI packets into btsnoop files inside a test tree and checks the records read back from
 * them. A packet goes from a buffer over the test's bytes through the optional filter, which may
 * drop it or send it to another file, and then into the main file. Some tests drive the numbered
 * dump interface, others the UART dump beneath it, whose start takes the filter's init, filter and
 * close functions. The capture and the filtered PSM are global, so a test stops the capture before
 * it reads a file and puts the PSM back to 0.
 */
#include "azurn_hcidump.h"
#include "board_tree.h"
#include "btsnoop_records.h"
#include "bt_hci_link_events.h"
#include "bt_l2cap.h"
#include "bt_l2cap_sender.h"
#include "recorded_calls.h"
#include "scoped_record.h"
#include "stack_log.h"
#include "uart_bt_hcidump.h"
#include "uart_bt_hcidump_channels.h"
#include "module_recorder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{

using azurn_testing::Bytes;

// A path inside the board tree, not on the host; tree_.path() turns it into the real one for calls
// such as chmod and stat.
constexpr const char *kRoot = "/data/azurnroot";

// A packet over caller memory, as the transport hands it over (type byte first).
struct Packet {
    // buf refers to the memory of bytes, so the Packet has to outlive every dump call that is
    // given its buf, and a copy's buf would still refer to the original's bytes.
    explicit Packet(Bytes b) : bytes(std::move(b))
    {
        BLM_Buf_Reset(&buf, bytes.data(), static_cast<uint32_t>(bytes.size()));
        buf.b_datalen = static_cast<uint32_t>(bytes.size());
    }
    Bytes bytes;
    BLM_BUF buf;
};

using Record = azurn_testing::BtsnoopRecord;
using azurn_testing::btsnoop_be32;
using azurn_testing::btsnoop_records;

// The dump is one global object shared by all tests, so the fixture gives each test an empty
// directory and leaves no capture running behind it.
class HciDump : public ::testing::Test
{
  protected:
    // Module BPUM's messages end in its recorder, as a lower layer's case keeps the user
    // manager out.
    azurn_testing::UserManagerKeptOut bpumRecorder_;

  protected:
    void SetUp() override
    {
        azurn_testing::log_clear();
        tree_.mkdir(kRoot);
    }
    // Runs after an ASSERT has ended a test early as well, and before the members are destroyed,
    // so the capture is closed while its tree still exists.
    void TearDown() override { UART_Bt_Hcidump_Stop(); }
    std::string path(const char *name) const { return std::string(kRoot) + "/" + name; }
    std::string file(const char *name) const { return tree_.read(path(name)); }

    // The platform installs its own tree when it starts: ours goes over it.
    bool started_ = (azurn_testing::log_clear(), true);
    // Members are built in the order of their declaration, so this tree has to stay below
    // started_; swapping the two would let the platform's tree go over this one.
    testing_board::BoardTree tree_;
};

TEST_F(HciDump, RecordsPacketsInBothDirections)
{
    ASSERT_EQ(Azurn_HciDump_Start(0, path("a.log").c_str()), 0);
    EXPECT_EQ(Azurn_HciDump_isStarted(0), 1);
    EXPECT_EQ(Azurn_HciDump_isStarted(1), 0);
    Packet event({0x04, 0x0E, 0x03, 0x01, 0x03, 0x0C});
    Packet acl({0x02, 0x01, 0x20, 0x04, 0x00, 0x00, 0x00, 0x40, 0x00});
    // The first argument is the direction, 1 for received. It sets bit 0 of the record's flags and
    // an event sets bit 1, hence 3 here and 0 for the ACL packet that is sent.
    Azurn_HciDump_Data(1, &event.buf);
    Azurn_HciDump_Data(0, &acl.buf);
    Azurn_HciDump_AddTag("boot");
    ASSERT_EQ(Azurn_HciDump_Stop(0), 0);
    const std::string f = file("a.log");
    ASSERT_GE(f.size(), 16u);
    // The length is given because the eighth byte of the magic is a NUL, which a plain literal
    // would lose.
    EXPECT_EQ(f.substr(0, 8), std::string("btsnoop\0", 8));
    EXPECT_EQ(btsnoop_be32(f, 8), 1u);
    // 1002 is btsnoop's type for H4 packets, which keep their type byte. The event's length is
    // therefore 6, type included.
    EXPECT_EQ(btsnoop_be32(f, 12), 1002u);
    const auto records = btsnoop_records(f);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].original, 6u);
    EXPECT_EQ(records[0].included, 6u);
    EXPECT_EQ(records[0].flags, 3u);
    EXPECT_EQ(records[0].drops, 0u);
    EXPECT_EQ(records[0].data, std::string(event.bytes.begin(), event.bytes.end()));
    EXPECT_EQ(records[1].original, 9u);
    EXPECT_EQ(records[1].flags, 0u);
    // A tag is written as an ordinary record whose data is "t:" and the text, with the flags of a
    // sent data packet.
    EXPECT_EQ(records[2].data, "t:boot");
    EXPECT_EQ(records[2].flags, 0u);
    EXPECT_TRUE(
        azurn_testing::logged("BT_HCIDUMP", "FILE: Started Dumping to '" + path("a.log") + "'"));
    EXPECT_TRUE(azurn_testing::logged("BT_HCIDUMP", "FILE: Stopped Dumping"));
}

TEST_F(HciDump, TimeStampsCountMicrosecondsFromTheMonotonicOrigin)
{
    // The argument is in microseconds: 5250123 splits into 5 s and 250123 us. The offset in
    // seconds makes the first term negative, so the sum is done in signed 64 bits and cast only at
    // the end.
    EXPECT_EQ(
        UART_Bt_Hcidump_TimeStamp(5250123),
        static_cast<uint64_t>((5LL - 946684800LL) * 1000000LL + 250123LL + 0x00E03AB44A676000LL));
    EXPECT_EQ(UART_Bt_Hcidump_TimeStamp(0),
              static_cast<uint64_t>(-946684800LL * 1000000LL + 0x00E03AB44A676000LL));
}

TEST_F(HciDump, ResultCodes)
{
    EXPECT_EQ(Azurn_HciDump_Stop(0), 11);
    // Dump 1 cannot be started, and the refusal comes before any file is created.
    EXPECT_EQ(Azurn_HciDump_Start(1, path("a.log").c_str()), 5);
    EXPECT_FALSE(tree_.exists(path("a.log")));
    EXPECT_EQ(Azurn_HciDump_Start(0, path("a.log").c_str()), 0);
    // Only one capture at a time: the second start is refused, its file is not created and the
    // first capture goes on.
    EXPECT_EQ(Azurn_HciDump_Start(0, path("b.log").c_str()), 10);
    EXPECT_FALSE(tree_.exists(path("b.log")));
    for (uint32_t id : {3u, 4u, 5u})
        EXPECT_EQ(Azurn_HciDump_Stop(id), 5);
    // An id outside the known ones has its own code, 4, apart from the 5 of ids that are known but
    // cannot be used.
    EXPECT_EQ(Azurn_HciDump_Stop(7), 4);
    // None of the refused calls above has ended the running capture.
    EXPECT_EQ(Azurn_HciDump_isStarted(0), 1);
    EXPECT_EQ(Azurn_HciDump_Stop(0), 0);
    EXPECT_EQ(Azurn_HciDump_Stop(0), 11);
    // A file that cannot be created: "Write failed", and the capture stays off.
    EXPECT_EQ(Azurn_HciDump_Start(0, "/data/azurnroot/missing/c.log"), 13);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_HCIDUMP", "FILE: Can't create dump file"));
    EXPECT_EQ(Azurn_HciDump_isStarted(0), 0);
    // A tag is accepted with 0 even though no capture is running.
    EXPECT_EQ(Azurn_HciDump_PrintTag("%s-%d", "mode", 3), 0);
}

TEST_F(HciDump, CaptureFilesAreForTheOwnerOnly)
{
    tree_.write(path("old.log"), "older content");
    // The mode passed when a file is opened applies only to a file being created, so one that
    // already exists with 0644 shows whether the dump sets the mode itself.
    chmod(tree_.path(path("old.log")).c_str(), 0644);
    for (const char *name : {"new.log", "old.log"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(Azurn_HciDump_Start(0, path(name).c_str()), 0);
        struct stat st = {};
        ASSERT_EQ(stat(tree_.path(path(name)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        Azurn_HciDump_Stop(0);
    }
    // 16 bytes is the file header alone; none of the older text is left behind it.
    EXPECT_EQ(file("old.log").size(), 16u); // truncated
}

TEST_F(HciDump, TheTagBlockHoldsTheRealBufferHeader)
{
    ASSERT_EQ(Azurn_HciDump_Start(0, path("t.log").c_str()), 0);
    const std::string text(200, 'x'); // overran a 64-byte header guess on 64-bit hosts
    EXPECT_EQ(Azurn_HciDump_AddTag(text.c_str()), 0);
    Azurn_HciDump_Stop(0);
    const auto records = btsnoop_records(file("t.log"));
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].data, "t:" + text);
}

// Builds an ACL packet with an empty L2CAP frame. The boundary goes into bits 12 and 13 above the
// handle, low byte first: handle 1 with boundary 2 is 0x2001, sent as 01 20. In a continuation
// (boundary 1) the CID bytes are mere payload.
Bytes acl(uint16_t handle, uint8_t boundary, uint16_t cid)
{
    const uint16_t word = static_cast<uint16_t>(handle | (boundary << 12));
    return {0x02, static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), 0x04, 0x00, 0x00,
            0x00, static_cast<uint8_t>(cid),  static_cast<uint8_t>(cid >> 8)};
}

TEST_F(HciDump, TheL2capFilterKeepsOneProtocolOut)
{
    UART_BT_Filter_l2capPSM = 0x0019;
    // Channels 0x40 (PSM 0x0019) and 0x41 (SDP) on handle 1, the peer using the same CIDs. The
    // record L2CAP's start registers goes with the case.
    const azurn_testing::ScopedRecord<BTH_LINK_EVENTS> l2cap(BtH_RegisterLinkEvents, BtH_LinkEvents,
                                                             BtH_LinkEvents());
    const azurn_testing::ScopedRecord<UART_BT_HCIDUMP_CHANNELS> channels(
        UART_Bt_Hcidump_RegisterChannels, UART_Bt_Hcidump_Channels, UART_Bt_Hcidump_Channels());
    BtL_Init();
    // The L2CAP layer's start starts its sender thread: it ends with the test.
    struct SenderStop {
        // A destructor, so the thread is ended even when an ASSERT leaves the test early.
        ~SenderStop()
        {
            BtL_Sender_SetExitEvent();
            BtL_Sender_ThreadExit();
        }
    } sender_stop;
    BtH_Init_ConnTable();
    const uint8_t peer[6] = {1, 2, 3, 4, 5, 6};
    BtHConnRec &link = BtHConn[BtH_Alloc_Conn(peer, BTH_LINK_ACL)];
    link.ConnHnd = 0x0001;
    BTL_CONN *conn = BtL_Alloc_Conn(&link);
    for (const uint16_t psm : {0x0019, 0x0001}) {
        // CIDs are handed out in order of allocation, so 0x0019 has to come first to get 0x40, the
        // channel the steps below expect to be dropped.
        BTL_COCH &ch = BtLCOCh[BtL_Alloc_CO_Ch(peer, psm, BTH_CTRLR_TYPE_BREDR, nullptr)];
        ch.remoteCid = ch.localCid;
        ch.Conn = conn;
    }
    ASSERT_EQ(UART_Bt_Hcidump_Init(1, path("l.log").c_str(), nullptr, UART_Bt_Hcidump_L2CAP_filter,
                                   nullptr),
              0);
    // Only a first fragment names its channel, so the filter has to remember per link what it
    // decided there. The continuation on handle 1 is dropped with its start, the one on handle 2
    // is not, and a new first fragment on handle 1 replaces the decision.
    struct Step {
        const char *name;
        Bytes packet;
        bool written;
    } steps[] = {
        {"first fragment of the filtered channel", acl(0x0001, 2, 0x0040), false},
        {"its continuation", acl(0x0001, 1, 0x0000), false},
        {"continuation on another link", acl(0x0002, 1, 0x0000), true},
        {"an event", {0x04, 0x0E, 0x00}, true},
        {"first fragment of another channel", acl(0x0001, 2, 0x0041), true},
        {"its continuation", acl(0x0001, 1, 0x0000), true},
    };
    std::vector<std::string> expected;
    for (Step &s : steps) {
        Packet p(s.packet);
        UART_Bt_Hcidump(&p.buf, 1);
        if (s.written)
            expected.emplace_back(s.packet.begin(), s.packet.end());
    }
    UART_Bt_Hcidump_Stop();
    std::vector<std::string> got;
    for (const Record &r : btsnoop_records(file("l.log")))
        got.push_back(r.data);
    EXPECT_EQ(got, expected);
    UART_BT_Filter_l2capPSM = 0;
}

// L2CAP's channels as the filter asks them: channel 3 on handle 1 at local CID 0x0040 carries
// PSM 0x0019; every question is kept in order.
std::vector<std::string> asked;
// The record holds plain function pointers, so the lambdas capture nothing and note their
// questions in the global list. Every channel but 3 is reported as missing, or with PSM 0.
const UART_BT_HCIDUMP_CHANNELS kRecordingChannels = {
    .findChannel =
        [](uint16_t handle, uint16_t cid, uint32_t local) {
            asked.push_back("find " + std::to_string(handle) + " " + std::to_string(cid) + " " +
                            std::to_string(local));
            return static_cast<uint8_t>(
                handle == 1 && cid == 0x0040 && local != 0 ? 3 : UART_BT_HCIDUMP_NO_CHANNEL);
        },
    .channelPsm =
        [](uint8_t channel) {
            asked.push_back("psm " + std::to_string(channel));
            return static_cast<uint16_t>(channel == 3 ? 0x0019 : 0);
        },
};

TEST_F(HciDump, TheL2capFilterAsksTheChannelsInForce)
{
    UART_BT_Filter_l2capPSM = 0x0019;
    struct Case {
        const char *name;
        const UART_BT_HCIDUMP_CHANNELS *channels;
        std::vector<std::string> asked;
        size_t written;
    } cases[] = {
        {"a registered record", &kRecordingChannels, {"find 1 64 1", "psm 3", "find 1 65 1"}, 2},
        {"none registered: no channel is filtered", nullptr, {}, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        asked.clear();
        // Built anew in each pass, so the record that was in force before is back when the pass
        // ends.
        const azurn_testing::ScopedRecord<UART_BT_HCIDUMP_CHANNELS> channels(
            UART_Bt_Hcidump_RegisterChannels, UART_Bt_Hcidump_Channels, c.channels);
        ASSERT_EQ(UART_Bt_Hcidump_Init(1, path("asked.log").c_str(), nullptr,
                                       UART_Bt_Hcidump_L2CAP_filter, nullptr),
                  0);
        for (const Bytes &packet : {acl(0x0001, 2, 0x0040), acl(0x0001, 1, 0x0000),
                                    acl(0x0001, 2, 0x0041), acl(0x0001, 1, 0x0000)}) {
            Packet p(packet);
            UART_Bt_Hcidump(&p.buf, 1);
        }
        UART_Bt_Hcidump_Stop();
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(btsnoop_records(file("asked.log")).size(), c.written);
    }
    UART_BT_Filter_l2capPSM = 0;
}

TEST_F(HciDump, TheSplitWritesAFilePerConnection)
{
    ASSERT_EQ(UART_Bt_Hcidump_Init(1, path("main.log").c_str(), UART_Bt_Hcidump_ACL_filter_init,
                                   UART_Bt_Hcidump_ACL_filter, UART_Bt_Hcidump_ACL_filter_close),
              0);
    // Three connections get a file each in the order they appear. 0x0014 is the fourth and gets
    // none, and the second packet of 0x0011 joins the first in file 1.
    for (uint16_t handle : {0x0011, 0x0012, 0x0013, 0x0014, 0x0011}) {
        Packet p(acl(handle, 2, 0x0040));
        UART_Bt_Hcidump(&p.buf, 0);
    }
    Packet event({0x04, 0x0E, 0x00});
    UART_Bt_Hcidump(&event.buf, 1);
    UART_Bt_Hcidump_Stop();
    // Byte 0 is the packet type and byte 1 the low byte of the handle word, which is enough to
    // tell these handles apart.
    const auto handle_of = [](const Record &r) { return static_cast<uint8_t>(r.data[1]); };
    const auto split1 = btsnoop_records(tree_.read("/hcidump1.log"));
    ASSERT_EQ(split1.size(), 2u);
    EXPECT_EQ(handle_of(split1[0]), 0x11);
    const auto split2 = btsnoop_records(tree_.read("/hcidump2.log"));
    ASSERT_EQ(split2.size(), 1u);
    EXPECT_EQ(handle_of(split2[0]), 0x12);
    const auto split3 = btsnoop_records(tree_.read("/hcidump3.log"));
    ASSERT_EQ(split3.size(), 1u);
    EXPECT_EQ(handle_of(split3[0]), 0x13);
    const auto main = btsnoop_records(file("main.log"));
    ASSERT_EQ(main.size(), 1u); // the fourth connection's record is nowhere
    // Events belong to no connection and stay in the main file. The length is given because the
    // packet ends in a NUL.
    EXPECT_EQ(main[0].data, std::string("\x04\x0E\x00", 3));
}

} // namespace
