// The object push server end to end: a phone pushes and pulls over OBEX through the engine,
// update files land in the update folder under the board root, and nothing lands elsewhere.
#include "azurn_msgs.h"
#include "blm_file.h"
#include "blp_object_push.h"
#include "board_tree.h"
#include "bt_sdp_visibility.h"
#include "platform_threads.h"
#include "server_bench.h"

#include <filesystem>
#include <unistd.h>

namespace
{

using namespace obex_server;

// The path as the board sees it. Tree calls such as exists and read take it as it stands, while
// std::filesystem and symlink need the host's path, which tree_->path gives.
constexpr char kUpdate[] = "/data/azurnroot/update";

class ObjectPush : public Server
{
  protected:
    // The order matters: the base bench comes up first, then the tree is emptied, and the server
    // starts last, so it never runs over files an earlier case left behind.
    void SetUp() override
    {
        Server::SetUp();
        if (!alone())
            return;
        // The platform's own board tree: its threads read it while they start.
        tree_ = &testing_drivers::platform_board();
        // Without this a file pushed by an earlier run would show up in update_folder and break
        // the cases that expect an exact list.
        std::filesystem::remove_all(tree_->path("/data"));
        tree_->mkdir("/data/azurnroot");
        BLM_FILE_Init();
        BLP_OPP_Init();
        BLP_OPP_Start();
    }

    void TearDown() override
    {
        // The same condition as in SetUp: where the server was not started, it is not stopped. It
        // goes before the base's teardown, which takes the bench from under it.
        if (alone())
            BLP_OPP_Stop();
        Server::TearDown();
    }

    // The slot OBEX-connected over a link the peer opened (on the DLCI named, else the one the
    // direction bit gives).
    uint16_t connected(uint16_t mtu = 0x0400, Dlci dlci = kLink)
    {
        // The slot is the engine's handle for the connection, and link_lost and the timer callback
        // take it back. The packet size goes out in the connect request, so a small one makes the
        // server split its answers. 0xA0 is OBEX Success with the final bit set.
        const uint16_t slot = incoming(BLP_OPP_SCN, dlci);
        EXPECT_EQ(exchange(connect_request(mtu))[0], 0xA0);
        return slot;
    }

    // One put packet: the answer code.
    uint8_t put(const Bytes &headers, bool final = true)
    {
        // 0x02 is the OBEX Put opcode and 0x82 the same with the final bit. A body sent in parts
        // therefore uses final = false for all packets but the last.
        return exchange(request(final ? 0x82 : 0x02, headers))[0];
    }

    // Keeps the order of arrival and drops messages outside the range from the file format event
    // to the abort event, so a case can compare the whole sequence. It covers what was recorded
    // since the last pum_clear.
    std::vector<uint32_t> notified_ids()
    {
        std::vector<uint32_t> ids;
        for (const auto &n : notified())
            if (n.first >= MFILE_EVT_FILE_FORMAT_NOTSUPPORTED && n.first <= MUPDATE_EVT_ABORTED)
                ids.push_back(n.first);
        return ids;
    }

    // A missing folder reads the same as an empty one, so cases need not care whether the server
    // has created it yet. The names are sorted because a directory iterator promises no order.
    std::vector<std::string> update_folder()
    {
        std::vector<std::string> names;
        if (!tree_->exists(kUpdate))
            return names;
        for (const auto &e : std::filesystem::directory_iterator(tree_->path(kUpdate)))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // Set in SetUp when alone() holds and null otherwise. The helpers use it without a check, so
    // they belong inside the in_fresh_process bodies.
    const testing_board::BoardTree *tree_ = nullptr;
};

// The extension must be .kfw or .kfw.gz in lower case, with a name before it that does not start
// with a dot. Others get 0xCF, Unsupported Media Type, except telecom/push.txt, which is answered
// with success but leaves neither message nor file.
TEST_F(ObjectPush, PushedNamesAreClassified)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        const struct {
            const char *name;
            uint8_t answer;
            std::vector<uint32_t> notified;
        } cases[] = {
            {"fw.kfw", 0xA0, {MUPDATE_EVT_STARTED, MUPDATE_EVT_RECEIVED}},
            {"fw.kfw.gz", 0xA0, {MUPDATE_EVT_STARTED, MUPDATE_EVT_RECEIVED}},
            {"FW.KFW", 0xCF, {MFILE_EVT_FILE_FORMAT_NOTSUPPORTED}},
            {"a.VCF", 0xCF, {MFILE_EVT_FILE_FORMAT_NOTSUPPORTED}},
            {"kfw", 0xCF, {MFILE_EVT_FILE_FORMAT_NOTSUPPORTED}},
            {".fw.kfw", 0xCF, {MFILE_EVT_FILE_FORMAT_NOTSUPPORTED}},
            {"telecom/push.txt", 0xA0, {}},
        };
        for (const auto &k : cases) {
            SCOPED_TRACE(k.name);
            // notified_ids reads all that was recorded, so without this a row would also see the
            // messages of the rows before it.
            azurn_testing::pum_clear();
            // Name (0x01) and End-of-Body (0x49) in a single final packet make a complete put.
            EXPECT_EQ(put(unicode(0x01, k.name) + byte_sequence(0x49, text("KFW!"))), k.answer);
            EXPECT_EQ(notified_ids(), k.notified);
        }
        // Checked after all the rows, so it also shows that the refused names and the sync push
        // left nothing in the folder.
        EXPECT_EQ(update_folder(), (std::vector<std::string>{"fw.kfw", "fw.kfw.gz"}));
        EXPECT_EQ(tree_->read(std::string(kUpdate) + "/fw.kfw"), "KFW!");
        EXPECT_TRUE(testing_drivers::logged_containing(
            "BT_OPPSERVER", "Sync data push: accepting data but trashing it"));
        link_lost(slot);
    });
}

// Two packets bring 500 + 400 = 900 bytes in each row. An announced 900 matches and the file
// stays; an announced 1000 is 100 short, so the file goes and the abort event is sent, although
// the phone is still answered with success. With no length announced there is nothing to compare
// and the file stays.
TEST_F(ObjectPush, ACompletePutKeepsTheBytesAndAShortOneLosesThem)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        const Bytes first(500, 0x11), second(400, 0x22);
        const struct {
            const char *name;
            uint32_t length;
            uint32_t event;
            bool kept;
        } cases[] = {{"900 announced", 900, MUPDATE_EVT_RECEIVED, true},
                     {"1000 announced", 1000, MUPDATE_EVT_ABORTED, false},
                     {"none announced", 0, MUPDATE_EVT_RECEIVED, true}};
        for (const auto &k : cases) {
            SCOPED_TRACE(k.name);
            azurn_testing::pum_clear();
            // 0xC3 is the OBEX Length header with a four-byte value. A row with 0 leaves the
            // header out instead of announcing zero bytes.
            const Bytes length = k.length != 0 ? word(0xC3, k.length) : Bytes{};
            EXPECT_EQ(put(unicode(0x01, "big.kfw") + length + byte_sequence(0x48, first), false),
                      0x90);
            // The last part travels as End-of-Body in a final packet, which ends the put. The
            // first part was a plain Body (0x48), answered with 0x90, Continue.
            EXPECT_EQ(put(byte_sequence(0x49, second)), 0xA0);
            EXPECT_EQ(notified_ids(), (std::vector<uint32_t>{MUPDATE_EVT_STARTED, k.event}));
            // The rows share one file name, so the short put in the second row also has to remove
            // what the first row stored, and the third row creates it afresh.
            EXPECT_EQ(tree_->exists(std::string(kUpdate) + "/big.kfw"), k.kept);
            if (k.kept) {
                EXPECT_EQ(tree_->read(std::string(kUpdate) + "/big.kfw"),
                          std::string(500, 0x11) + std::string(400, 0x22));
            }
        }
        // 20 s after a finished put the idle connection ends.
        EXPECT_EQ(closes(), 0u);
        // Calling the timer's callback directly spares the case the 20 second wait.
        BLP_OPP_XtndTimer_CBack(0x01000009, slot);
        EXPECT_EQ(closes(), 1u);
        link_lost(slot);
    });
}

TEST_F(ObjectPush, NamesThatWouldLeaveTheUpdateFolderAreRefused)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        tree_->write("/data/outside.kfw", "sentinel");
        tree_->mkdir(kUpdate);
        // A link inside the folder that points outside it. If the server opened fw.kfw for writing
        // and followed the link, the sentinel text would change.
        ASSERT_EQ(symlink(tree_->path("/data/outside.kfw").c_str(),
                          tree_->path(std::string(kUpdate) + "/fw.kfw").c_str()),
                  0);
        // Parent steps with either slash, an absolute path, the name of the link above and a
        // control character. In the last one the hex escape ends at the dot, as a dot is no hex
        // digit, so the name holds the single byte 1 before .kfw.
        for (const char *name :
             {"a/../../x.kfw", "b\\..\\..\\x.kfw", "/tmp/x.kfw", "fw.kfw", "a\x01.kfw"}) {
            SCOPED_TRACE(name);
            azurn_testing::pum_clear();
            EXPECT_EQ(put(unicode(0x01, name) + byte_sequence(0x49, text("evil"))), 0xC6);
            EXPECT_TRUE(testing_drivers::logged_containing("BT_OPPSERVER",
                                                           "[00]: File creation was refused"));
            // The refusal comes before the update is announced, so the user manager hears neither
            // a start nor an abort.
            EXPECT_EQ(notified_ids(), std::vector<uint32_t>{});
        }
        // A zero unit inside the name.
        Bytes inner =
            byte_sequence(0x01, Bytes{0, 'a', 0, 0, 0, 'b', 0, '.', 0, 'k', 0, 'f', 0, 'w', 0, 0});
        EXPECT_EQ(put(inner + byte_sequence(0x49, text("evil"))), 0xCF); // "a" alone: no extension
        inner =
            byte_sequence(0x01, Bytes{0, 'a', 0, '.', 0, 'k', 0, 'f', 0, 'w', 0, 0, 0, 'b', 0, 0});
        // Cut at its zero unit this name would be a.kfw, with a valid extension, yet it is
        // refused, and with 0xC6 instead of the 0xCF given for a missing extension.
        EXPECT_EQ(put(inner + byte_sequence(0x49, text("evil"))), 0xC6);
        EXPECT_EQ(tree_->read("/data/outside.kfw"), "sentinel");
        EXPECT_EQ(update_folder(), (std::vector<std::string>{"fw.kfw"}));
        // The link must still be a link: the server neither wrote through it nor replaced it with
        // a file.
        EXPECT_TRUE(std::filesystem::is_symlink(tree_->path(std::string(kUpdate) + "/fw.kfw")));
        EXPECT_FALSE(tree_->exists("/x.kfw"));
        EXPECT_FALSE(tree_->exists("/data/x.kfw"));
        EXPECT_FALSE(tree_->exists("/tmp/x.kfw"));
        // A regular file of the name is replaced.
        tree_->write(std::string(kUpdate) + "/old.kfw", "older");
        EXPECT_EQ(put(unicode(0x01, "old.kfw") + byte_sequence(0x49, text("newer"))), 0xA0);
        EXPECT_EQ(tree_->read(std::string(kUpdate) + "/old.kfw"), "newer");
        link_lost(slot);
    });
}

TEST_F(ObjectPush, PutsWithoutBodyLeaveNoFile)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        // An End-of-Body header with no bytes, then no body header at all. Both are answered 0xC0,
        // Bad Request, and the update that had been announced is reported as aborted.
        for (const Bytes &body : {byte_sequence(0x49, {}), Bytes{}}) {
            azurn_testing::pum_clear();
            EXPECT_EQ(put(unicode(0x01, "empty.kfw") + body), 0xC0);
            EXPECT_EQ(notified_ids(),
                      (std::vector<uint32_t>{MUPDATE_EVT_STARTED, MUPDATE_EVT_ABORTED}));
            EXPECT_EQ(update_folder(), std::vector<std::string>{});
            // The record is back in its connected state with no file open. The second pass depends
            // on this, as it puts again over the same connection.
            EXPECT_EQ(BLPOPPData.conns[0].state, BLP_OPP_ST_CONNECTED);
            EXPECT_EQ(BLPOPPData.conns[0].file, BLP_OPP_NO_FILE);
        }
        link_lost(slot);
    });
}

TEST_F(ObjectPush, TheCardComesInBodyChunks)
{
    testing_board::in_fresh_process([&] {
        // At 255 bytes a packet the card does not fit into one answer, which is what brings the
        // Continue path into play.
        const uint16_t slot = connected(255);
        Bytes card;
        std::vector<uint8_t> codes;
        // Repeats the Get (0x83) while the answer is 0x90 and stops at the first other code,
        // collecting the body bytes on the way.
        for (bool first = true;; first = false) {
            const Bytes answer = exchange(request(0x83));
            codes.push_back(answer[0]);
            // The Name header belongs to the first answer alone. The 3 skips the response code and
            // the two length bytes that precede the headers.
            EXPECT_EQ(header_payload(answer, 0x01, 3).empty(), !first);
            const Bytes body = header_payload(answer, answer[0] == 0x90 ? 0x48 : 0x49, 3);
            card.insert(card.end(), body.begin(), body.end());
            if (answer[0] != 0x90)
                break;
        }
        EXPECT_GE(codes.size(), 2u);
        EXPECT_EQ(codes.back(), 0xA0);
        ASSERT_FALSE(card.empty());
        // The card is sent with its terminating zero, which the next line strips before the text
        // is compared.
        EXPECT_EQ(card.back(), 0);
        const std::string text(card.begin(), card.end() - 1);
        // A search backwards from position 0 can match nowhere but at the start, so this is a
        // prefix test.
        EXPECT_EQ(text.rfind("BEGIN:VCARD\r\nVERSION:2.1\r\n", 0), 0u);
        for (const char *property :
             {"\r\nN:", "\r\nADR;INTL;WORK;POSTAL;PARCEL:", "\r\nTEL;PREF;WORK;MSG;VOICE:",
              "\r\nURL;WORK:", "\r\nTEL;FAX:"})
            EXPECT_NE(text.find(property), std::string::npos) << property;
        // The eleven characters are CR, LF and the nine of END:VCARD, so no line end follows the
        // card.
        EXPECT_EQ(text.substr(text.size() - 11), "\r\nEND:VCARD");
        link_lost(slot);
    });
}

TEST_F(ObjectPush, ForbiddenRequestsAndADisabledServer)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        // SetPath (0x85), whose flags and constants bytes come before its name, and Action (0x86)
        // with the identifiers for move, copy and set permissions. All four get 0xC3, Forbidden.
        for (const Bytes &r : {request(0x85, Bytes{0x02, 0x00} + unicode(0x01, "d")),
                               request(0x86, Bytes{0x94, 0x01}), request(0x86, Bytes{0x94, 0x00}),
                               request(0x86, Bytes{0x94, 0x02})})
            EXPECT_EQ(exchange(r)[0], 0xC3);
        // SDP's forbidden-services list holds the server's record 0xBEEF1111 while it is disabled.
        const uint16_t record[4] = {0xBE, 0xEF, 0x11, 0x11};
        // 0xFFFF stands for a record that is not in the list, which is the state while the server
        // is enabled.
        EXPECT_EQ(BtS_API_Find_ForbiddenServices(record), 0xFFFF);
        BLP_OPP_EnableObjectPush(0);
        EXPECT_NE(BtS_API_Find_ForbiddenServices(record), 0xFFFF);
        // Disabling does not drop the open connection. The put still reaches the server and is
        // refused there, before a file is created.
        EXPECT_EQ(put(unicode(0x01, "fw.kfw") + byte_sequence(0x49, text("x"))), 0xC3);
        EXPECT_EQ(update_folder(), std::vector<std::string>{});
        BLP_OPP_EnableObjectPush(1);
        EXPECT_EQ(BtS_API_Find_ForbiddenServices(record), 0xFFFF);
        link_lost(slot);
    });
}

TEST_F(ObjectPush, ALinkLostMidPutDeletesTheFile)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        EXPECT_EQ(
            put(unicode(0x01, "cut.kfw") + word(0xC3, 1000) + byte_sequence(0x48, Bytes(100, 1)),
                false),
            0x90);
        // The file is in the folder under its final name while the put is still running, with 100
        // of the 1000 announced bytes sent, so a broken put has something to clean up.
        EXPECT_EQ(update_folder(), (std::vector<std::string>{"cut.kfw"}));
        link_lost(slot);
        EXPECT_EQ(update_folder(), std::vector<std::string>{});
        EXPECT_EQ(notified_ids(),
                  (std::vector<uint32_t>{MUPDATE_EVT_STARTED, MUPDATE_EVT_ABORTED}));
        EXPECT_TRUE(testing_drivers::logged_containing(
            "BT_OPPSERVER", "[00]: Brutal disconnection during Update Put"));
    });
}

TEST_F(ObjectPush, AnAbortRefusesTheNextPacketAndEndsTheConnection)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        EXPECT_EQ(put(unicode(0x01, "cut.kfw") + byte_sequence(0x48, Bytes(100, 1)), false), 0x90);
        BLP_OPP_Abort();
        // The abort marks the record and answers nothing by itself. The phone learns of it from
        // the 0xC6 to its next packet.
        EXPECT_EQ(BLPOPPData.conns[0].state, BLP_OPP_ST_ABORT);
        EXPECT_EQ(put(byte_sequence(0x48, Bytes(100, 2)), false), 0xC6);
        // The abort timer of the first record ends the connection 20 s on; the idle timer the
        // refused put armed ends with it and closes too.
        EXPECT_TRUE(ends_after(20000, [] {
            return testing_drivers::logged_containing("BT_OPPSERVER",
                                                      "[00] BLP_OPP_AbortTimeout_Cb");
        }));
        EXPECT_TRUE(obex_bench::settle([] {
            return testing_drivers::logged_containing("BT_OPPSERVER",
                                                      "[00] BLP_OPP_XtndTimer_CBack");
        }));
        // One close from each of the two timers. The slot becomes free after the close is
        // confirmed.
        EXPECT_TRUE(until([&] { return closes() == 2; }));
        confirm_close();
        EXPECT_TRUE(obex_bench::settle([&] { return BtOConn[slot].state == BTO_SLOT_FREE; }));
        EXPECT_EQ(update_folder(), std::vector<std::string>{});
        // Unlike a lost link or a stopped server, this path sends no abort event after the start
        // event.
        EXPECT_EQ(notified_ids(), (std::vector<uint32_t>{MUPDATE_EVT_STARTED}));
    });
}

TEST_F(ObjectPush, AThirdConnectionIsRefused)
{
    testing_board::in_fresh_process([&] {
        // One peer reaches a channel on one DLC only; the stack takes the DLCI of either direction
        // bit for its channel, so that the peer's second connection comes on the other one.
        const uint16_t a = connected();
        // world().link follows the latest connection, so it is saved here before the second one
        // overwrites it. Both are needed at the end to lose the links separately.
        const Dlci first = world().link;
        const uint16_t b = connected(0x0400, first ^ 1);
        const Dlci second = world().link;
        EXPECT_NE(a, b);
        // Another service of the engine's, on channel 4: the third connection gets no slot, and
        // its traffic the refusal.
        ASSERT_NE(
            BtO_CORE_RegisterUL(17, BTO_PROTOCOL_RFCOMM, BTO_NONE, 4, obex_bench::server_heard, 0),
            BTO_NONE);
        const Dlci third = open_from_peer(4);
        deliver(connect_request(), {}, BTR_DATA_IND, third);
        EXPECT_TRUE(until([&] { return written(third).size() == 1; }));
        // The refusal is a seven-byte connect response: 0x60 is Service Unavailable without the
        // final bit, 0x0007 the length, 0x10 the OBEX version, 0 the flags and 0x00FF the packet
        // size.
        EXPECT_EQ(written(third), (std::vector<Bytes>{{0x60, 0x00, 0x07, 0x10, 0x00, 0x00, 0xFF}}));
        // The server's own records are used up as well: two connections hold both, so a third
        // allocation gets none.
        EXPECT_EQ(BLP_OPP_AllocConn(0x7805), BLP_OPP_NO_SLOT);
        link_lost(a, first);
        link_lost(b, second);
    });
}

TEST_F(ObjectPush, StoppingTheServerMidPutDeletesTheFile)
{
    testing_board::in_fresh_process([&] {
        const uint16_t slot = connected();
        EXPECT_EQ(put(unicode(0x01, "cut.kfw") + byte_sequence(0x48, Bytes(100, 1)), false), 0x90);
        BLP_OPP_Stop();
        EXPECT_EQ(update_folder(), std::vector<std::string>{});
        EXPECT_EQ(notified_ids(),
                  (std::vector<uint32_t>{MUPDATE_EVT_STARTED, MUPDATE_EVT_ABORTED}));
        EXPECT_EQ(closes(), 1u);
        confirm_close();
        // After a stop the slot ends as disposed, not free as after the abort, and it waits there
        // for the confirmation on the next line.
        EXPECT_TRUE(obex_bench::settle([&] { return BtOConn[slot].state == BTO_SLOT_DISPOSED; }));
        EXPECT_EQ(BtO_CORE_ConfirmDispose(slot), 1u);
        BLP_OPP_Start();
    });
}

TEST_F(ObjectPush, AConnectionRefusedAtAllocationStillFreesItsSlot)
{
    testing_board::in_fresh_process([&] {
        // Both records taken: the server refuses the allocation.
        BLP_OPP_AllocConn(0x7810);
        // These two allocations have no link behind them. They fill both records, so the incoming
        // connection finds a slot in the engine but no record in the server.
        BLP_OPP_AllocConn(0x7811);
        const uint16_t slot = incoming();
        EXPECT_EQ(BtOConn[slot].state, BTO_SLOT_REFUSED);
        EXPECT_TRUE(testing_drivers::logged_containing(
            "BT_OPPSERVER", "Error Could not allocated OPP Slot for OBEX [00]"));
        // Here the peer does have an engine slot, and its connect is answered 0xE0, Service
        // Unavailable with the final bit.
        EXPECT_EQ(exchange(connect_request())[0], 0xE0);
        link_lost(slot);
        // No link loss will release the two records taken by hand, so they are freed by index.
        BLP_OPP_FreeConn(0);
        BLP_OPP_FreeConn(1);
    });
}

} // namespace
