// The firmware upload end to end: the phone's "UPD" on the update service, the notification
// of the controller's address, the RFCOMM session on channel 21 with its checked packets, and
// the update file with "inhibit.update" around it.
#include "file_bench.h"
#include "rfcomm_phone.h"

#include "platform_threads.h"
#include "small_disk.h"

#include "blt_api_query.h"
#include "bt_sdp_db.h"
#include "kutils/sys_prop.h"
#include "ozl/sup_thread.h"
#include "qlog/qlog.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>

#include <string>

namespace
{

using azurn_testing::Bytes;
using update_testing::data_payload;
using update_testing::packet;
namespace att = azurn_testing::att;

constexpr uint16_t kCommand = 306, kNotify = 309, kConfiguration = 310;
const char kFile[] = "/update/Tazzo.kfw";

size_t update_workers()
{
    // Static, so that a lambda without captures can reach it; each call starts again from zero.
    static size_t count;
    count = 0;
    sup_thread_foreach([](sup_thread *t) {
        count += t->name != nullptr && strcmp(t->name, "BLS_RFCOMM_UPDATE") == 0;
    });
    return count;
}

std::string inhibit()
{
    char v[SYS_PROP_VALUE_MAX];
    sys_prop_get("inhibit.update", v, "");
    return v;
}

bool inhibit_is(const char *value, int timeout_ms = 10000)
{
    // Polled, since the relay's threads change the property some time after the command or the
    // error.
    return testing_board::eventually([value] { return inhibit() == value; }, timeout_ms);
}

bool file_removed()
{
    return testing_board::eventually(
        [] { return !testing_drivers::platform_board().exists(kFile); });
}

class RelayUpdate : public relay_testing::FileBench
{
  protected:
    // The case's body over the relay started with the disks laid, the phone connected and
    // subscribed and the RFCOMM side bound, in a process that started no relay before.
    template <typename Body> void with_update(Body body)
    {
        testing_board::in_fresh_process([&] {
            start_update();
            // A fatal failure or skip inside start_update returns from that function alone, so it
            // has to be asked for here before the body runs.
            if (!IsSkipped() && !HasFatalFailure())
                body();
        });
    }
    void start_update()
    {
        lay_disks();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The disks come first, then the relay with its phone, then the notifications switched on
        // by a write of 01 00 that is answered with 0x13. The RFCOMM side is bound last, as it
        // needs the running stack and its fake controller.
        open_phone(2, 134);
        EXPECT_EQ(phone_->request(att::encode({0x12, {kConfiguration}, {0x01, 0x00}})),
                  Bytes{0x13});
        ASSERT_NO_FATAL_FAILURE(update_testing::bind(*fake_));
    }
    // A worker that ended on its own is joined when the phone leaves.
    void TearDown() override
    {
        // A test may have let the phone leave already, so the link is looked at first, without
        // waiting.
        if (!IsSkipped() && user_connected_is("yes", 0))
            phone_leaves();
        // The pump works on the bench's fake controller, so it is joined before the base class
        // tears down.
        update_testing::unbind();
        FileBench::TearDown();
    }
    // Before the relay starts: the folders its threads will see.
    virtual void lay_disks() {}
    void upd(const std::string &text)
    {
        // 0x52 is ATT's write without response: the phone gets no answer, and a refused command
        // shows only in the log or in what does not happen.
        phone_->command(att::encode({0x52, {kCommand}, Bytes(text.begin(), text.end())}));
    }
    // "UPD" with the size, the notification, the peer's connection and its open packet echoed.
    void open_session(size_t size)
    {
        // Drops the bytes, credits and closed flag of the session before, so the three bytes
        // awaited below belong to this one.
        update_testing::reset();
        // Counted before the command goes out; the expected total is then exactly one more, also
        // in a later session.
        const size_t before = notifications(kNotify, 0, 0).size();
        upd("UPD" + std::to_string(size));
        const auto got = notifications(kNotify, before + 1);
        ASSERT_EQ(got.size(), before + 1);
        uint8_t address[6];
        BLT_API_GetLocalBluetoothAddr(address);
        // The notification is 0x03 followed by the six address bytes in the order the stack's API
        // returns them.
        EXPECT_EQ(got.back(), (Bytes{0x03, address[0], address[1], address[2], address[3],
                                     address[4], address[5]}));
        // The relay has to be waiting on its channel before the phone connects. The open packet
        // then comes back as it was sent: size 3, type 0.
        ASSERT_TRUE(inhibit_is("1"));
        ASSERT_TRUE(update_testing::wait_registered());
        ASSERT_NO_FATAL_FAILURE(update_testing::connect());
        update_testing::send(packet(0x00));
        ASSERT_TRUE(update_testing::wait_written(3));
        EXPECT_EQ(update_testing::written(), (Bytes{0, 3, 0}));
    }
    // The file in packets of 991 bytes as credits come, while the session lasts, then the close
    // packet.
    static void send_file(const Bytes &file)
    {
        // A relay that gives up midway closes the DLC, which send_paced reports as false. That
        // ends the loop without failing the test, and the close packet is left out.
        bool open = true;
        for (size_t at = 0; at < file.size() && open; at += 991) {
            // 991 file bytes with the 7-byte prefix and 2 check bytes make a payload of 1,000, the
            // limit the relay names when it refuses a longer packet.
            const size_t n = std::min<size_t>(991, file.size() - at);
            open = update_testing::send_paced(
                packet(0x80, data_payload(Bytes(file.begin() + static_cast<long>(at),
                                                file.begin() + static_cast<long>(at + n)))));
        }
        if (open)
            update_testing::send_paced(packet(0x01));
    }
};

// "/update" of 16 KiB.
class RelayUpdateOnASmallDisk : public RelayUpdate
{
  protected:
    static constexpr size_t kRoom = 16384;
    void lay_disks() override { BOARD_SMALL_DISK_OR_SKIP(host("/update"), kRoom); }
};

TEST_F(RelayUpdate, AnUploadLandsUnderTheModelsNameAndTheWorkerStaysForTheNext)
{
    with_update([&] {
        // The channel and its service record are there before any upload is asked for.
        EXPECT_EQ(BtS_API_SCNExists(21), 1u);
        EXPECT_EQ(BtS_GetRecordHandleFromRFCOMMChannel(21), 0xCAB1E000u);
        EXPECT_TRUE(relay_testing::relay_logged("RfComm: Service Channel Number opened: SCN = 21"));
        const Bytes firmware = pattern(2500, 9);
        // The second round shows that an upload works over the file already there and that the
        // worker count stays at one.
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            open_session(firmware.size());
            // 991 file bytes per packet; the last packet reaches the size.
            for (size_t at = 0; at < firmware.size(); at += 991) {
                // 2,500 bytes go as 991, 991 and 518.
                const size_t n = std::min<size_t>(991, firmware.size() - at);
                update_testing::send(packet(
                    0x80, data_payload(Bytes(firmware.begin() + static_cast<long>(at),
                                             firmware.begin() + static_cast<long>(at + n)))));
            }
            update_testing::send(packet(0x01));
            ASSERT_TRUE(update_testing::wait_written(6));
            // The echo of the open packet, then that of the close packet.
            EXPECT_EQ(update_testing::written(), (Bytes{0, 3, 0, 0, 3, 1}));
            ASSERT_TRUE(relay_testing::relay_eventually_logged("RfComm: transfer ended"));
            ASSERT_TRUE(testing_board::eventually(update_testing::closed));
            EXPECT_EQ(read_file(kFile), firmware);
            write_file("/tmp/firmware.bin", firmware);
            EXPECT_EQ(relay_testing::python_md5(host(kFile)),
                      relay_testing::python_md5(host("/tmp/firmware.bin")));
            // The system daemon waits until the phone leaves.
            EXPECT_EQ(inhibit(), "1");
            EXPECT_EQ(update_workers(), 1u);
        }
        // The phone's leaving lifts the inhibit and ends the worker, while the finished file
        // stays.
        phone_leaves();
        EXPECT_TRUE(inhibit_is("0"));
        EXPECT_EQ(read_file(kFile), firmware);
        EXPECT_TRUE(testing_board::eventually([] { return update_workers() == 0; }));
    });
}

TEST_F(RelayUpdate, ProtocolErrorsEndTheSessionAndRemoveTheFile)
{
    with_update([&] {
        struct Case {
            const char *name;
            Bytes packet;
            const char *log;
        };
        Bytes wrongOr = data_payload(Bytes(20, 0x11));
        // The OR byte is the last but one. 7 from the prefix and 0x11 from the file give 0x17,
        // which is 23; with the top bit flipped the packet carries 0x97, the 151 in the log.
        wrongOr[wrongOr.size() - 2] ^= 0x80;
        // 0x04B3 is 1203, the payload and its 3 header bytes. No payload follows, so the relay has
        // to refuse on the header alone.
        const Bytes tooLong = {0x04, 0xB3, 0x80}; // 1,200 payload bytes announced
        const std::vector<Case> cases = {
            {"wrong OR byte", packet(0x80, wrongOr),
             "BlsRfCommUpdateCheckSignature : wrong a value 23 (expected 151)"},
            {"1,200-byte packet", tooLong, "RfComm: packet length too high 1200/1000"},
            {"2-byte payload", packet(0x80, {0x00, 0x00}), "RfComm: packet length too low 2/9"},
            {"wrong type", packet(0x42, data_payload({1})),
             "RfComm: Wrong header[3] msgSize 13 ; type 66"},
        };
        // Unlike a finished upload, an error ends the worker and lifts the inhibit with the phone
        // still connected. Waiting for all of it keeps one case's ending out of the next one's
        // session.
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // 100 bytes are announced and no case sends that many, so the session cannot end by
            // being complete.
            open_session(100);
            update_testing::send(c.packet);
            EXPECT_TRUE(relay_testing::relay_eventually_logged(c.log));
            EXPECT_TRUE(inhibit_is("0"));
            EXPECT_TRUE(testing_board::eventually([] { return update_workers() == 0; }));
            EXPECT_TRUE(testing_board::eventually(update_testing::closed));
            EXPECT_TRUE(file_removed());
        }
    });
}

TEST_F(RelayUpdate, APhoneThatNeverConnectsEndsTheUploadAfterFiveSeconds)
{
    with_update([&] {
        upd("UPD1000");
        ASSERT_TRUE(inhibit_is("1"));
        // The file exists before any connection, so the timeout has something to remove.
        ASSERT_TRUE(testing_drivers::platform_board().exists(kFile));
        // The limit of 20 seconds leaves ample room over the relay's own five.
        EXPECT_TRUE(relay_testing::relay_eventually_logged("RfComm: connection failed", 20000));
        EXPECT_TRUE(inhibit_is("0"));
        EXPECT_TRUE(file_removed());
    });
}

TEST_F(RelayUpdate, CommandsThatAreNoUploadAreIgnored)
{
    with_update([&] {
        // In turn: a size of zero, a letter after the digits, 32 digits, another opcode and no
        // digits at all.
        for (const std::string &text :
             {std::string("UPD0"), std::string("UPD12x"), "UPD" + std::string(32, '1'),
              std::string("GET12"), std::string("UPD")}) {
            SCOPED_TRACE(text);
            upd(text);
        }
        // 31 digits, one fewer than the long text above, but with the value zero.
        upd("UPD" + std::string(31, '0'));
        // A valid command after them: only its upload starts.
        upd("UPD7");
        ASSERT_TRUE(inhibit_is("1"));
        EXPECT_TRUE(
            relay_testing::relay_logged("BlsRfCommUpdateNotifyWriteCallBack : Unkown opcode UPD"));
        EXPECT_TRUE(
            relay_testing::relay_logged("BlsRfCommUpdateNotifyWriteCallBack : Unkown opcode GET"));
        // One notification in all, the one for UPD7: none of the commands before it got as far as
        // announcing an upload.
        EXPECT_EQ(notifications(kNotify, 1).size(), 1u);
    });
}

TEST_F(RelayUpdateOnASmallDisk, AnUploadThatDoesNotFitIsNeverConfirmed)
{
    with_update([&] {
        struct Case {
            const char *name;
            size_t size;
            const char *log;
        };
        // The first size is 16,984 bytes, 600 more than the disk holds; the second is three times
        // the room, so a write fails long before the last packet.
        const Case cases[] = {
            // All but the last buffer fits: it fails when the file is closed.
            {"the last buffer", kRoom + 600, "RfComm: write file failed (No space left on device)"},
            {"mid-way", 3 * kRoom, "RfComm: write file failed ("},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            // The second case's text is a prefix of the first one's message, so it would match
            // that one if the log were kept.
            qlog_record_clear();
            open_session(c.size);
            send_file(pattern(c.size, 5));
            // Matched by its beginning, as the second case leaves the reason in the brackets open.
            ASSERT_TRUE(testing_board::eventually(
                [&] { return relay_testing::relay_logged_starting(c.log); }, 10000));
            EXPECT_TRUE(testing_board::eventually(update_testing::closed));
            // No close echoed: the phone never hears that the file is whole.
            EXPECT_EQ(update_testing::written(), (Bytes{0, 3, 0}));
            EXPECT_FALSE(relay_testing::relay_logged("RfComm: transfer ended"));
            EXPECT_TRUE(inhibit_is("0"));
            EXPECT_TRUE(file_removed());
            EXPECT_TRUE(testing_board::eventually([] { return update_workers() == 0; }));
        }
        // With room again, an upload lands.
        const Bytes firmware = pattern(3000, 6);
        // The removal awaited in each case is what gives the room back. 3,000 bytes take four
        // packets, the last with 27 bytes.
        open_session(firmware.size());
        send_file(firmware);
        // This can only come from the new upload: the log was cleared in the last case, which
        // checked that no transfer had ended.
        ASSERT_TRUE(relay_testing::relay_eventually_logged("RfComm: transfer ended"));
        EXPECT_TRUE(update_testing::wait_written(6));
        EXPECT_EQ(update_testing::written(), (Bytes{0, 3, 0, 0, 3, 1}));
        EXPECT_EQ(read_file(kFile), firmware);
    });
}

} // namespace
