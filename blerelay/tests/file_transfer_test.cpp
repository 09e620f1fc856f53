// Downloads and uploads over the file services, driven by the scripted phone: checkpoints and
// their answers, resumed uploads, the phone's stall and its departure.
#include "file_bench.h"

#include "app_ftp_area.h"

#include "azurn_locked.h"
#include "bls_ftp_server_context.h"
#include "kutils/sys_prop.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace
{

using azurn_testing::Bytes;
using relay_testing::kDataArea;
using relay_testing::python_md5;
using relay_testing::text_bytes;

// Plays the phone's side of downloads and uploads and compares the bytes, digests and final files
// with values worked out apart from the relay. A download sends chunks of 132 bytes and stops at a
// checkpoint after each 100 of them and at the end of the file, until the phone's answer lets it
// go on, repeat the block or finish. An upload runs the other way: the phone sends data and then
// its digest, and the relay answers whether it was written. Digests for uploads are computed
// before the transfer starts, as a stalled upload is ended after a second.
std::string as_text(const Bytes &b)
{
    return std::string(b.begin(), b.end());
}

// The size is "MD5" plus 32 hex digits, and the search from position 0 accepts the prefix at the
// start alone.
bool is_checkpoint(const Bytes &m)
{
    return m.size() == 35 && as_text(m).rfind("MD5", 0) == 0;
}

class RelayFileTransfer : public relay_testing::FileBench
{
  protected:
    // What the phone saw: data holds resent blocks twice, checkpoints are digests without their
    // "MD5" prefix, and whole is the digest that follows "End of Transfer". A download that stops
    // early leaves whole empty.
    struct Download {
        Bytes data;
        std::vector<std::string> checkpoints;
        bool ended = false;
        std::string whole;
    };
    // The phone's side of a download on the data area from message `from` on: the data
    // chunks, each checkpoint answered by answer(its number), up to the whole-file digest.
    Download follow(size_t from, const std::function<std::string(size_t)> &answer)
    {
        Download d;
        for (size_t i = 0;; ++i) {
            const auto got = messages_after(kDataArea, from, i + 1, 20000);
            // A non-fatal failure and a return, because the fatal assertions of GoogleTest need a
            // function that returns void.
            if (got.size() <= i) {
                ADD_FAILURE() << "the download stopped after " << i << " messages";
                return d;
            }
            const Bytes &m = got[i];
            // Tested first, because the message after "End of Transfer" is the whole-file digest
            // and must not be added to the data.
            if (d.ended) {
                d.whole = as_text(m);
                return d;
            }
            if (is_checkpoint(m)) {
                d.checkpoints.push_back(as_text(m).substr(3));
                // Checkpoints are numbered from 0, and the relay waits for this answer before it
                // sends more.
                send(kDataArea, 2, answer(d.checkpoints.size() - 1));
            } else if (m == text_bytes("End of Transfer")) {
                d.ended = true;
            } else {
                d.data.insert(d.data.end(), m.begin(), m.end());
            }
        }
    }
    // The relay's message number i on the data area (empty when it does not come).
    Bytes answer(size_t i)
    {
        const auto got = messages(kDataArea, i + 1);
        return got.size() > i ? got[i] : Bytes{};
    }
    static uint8_t current()
    {
        AzurnLocked guard(blsFtpServer.lock);
        return appFtpData.current;
    }
};

TEST_F(RelayFileTransfer, CheckpointsFallEveryHundredChunksAndAtTheEnd)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        struct Case {
            size_t size;
            size_t checkpoints;
        };
        size_t from = 0;
        // 13200 bytes are exactly 100 chunks, so the hundredth chunk and the end share one
        // checkpoint. One byte more needs a second, and an empty file still gets one.
        for (const Case c : {Case{13200, 1}, Case{13201, 2}, Case{0, 1}}) {
            SCOPED_TRACE(c.size);
            const Bytes content = pattern(c.size, static_cast<uint8_t>(c.size));
            write_file("/data/ftp/f.bin", content);
            send(kDataArea, 3, "GET/f.bin");
            const Download d = follow(from, [](size_t) { return "MD5 OK"; });
            EXPECT_EQ(d.data, content);
            ASSERT_EQ(d.checkpoints.size(), c.checkpoints);
            const std::string file = host("/data/ftp/f.bin");
            // Checkpoint k covers its own block alone, from byte 13200 × k. For 13201 bytes the
            // second covers the single byte at 13200, though a full block is asked for.
            for (size_t k = 0; k < c.checkpoints; ++k)
                EXPECT_EQ(d.checkpoints[k], python_md5(file, static_cast<long>(13200 * k), 13200))
                    << k;
            EXPECT_EQ(d.whole, python_md5(file));
            EXPECT_TRUE(in_progress_is("no"));
            EXPECT_TRUE(testing_board::eventually([] { return current() == APP_FTP_CMD_NONE; }));
            from = messages(kDataArea, 0).size();
        }
        // The empty file: one empty frame before its checkpoint.
        const auto all = messages(kDataArea, 0);
        // Counted from the back, the last four messages are the empty frame, the checkpoint, "End
        // of Transfer" and the whole-file digest.
        const size_t end = all.size();
        ASSERT_GE(end, 4u);
        EXPECT_EQ(all[end - 4], Bytes{});
        EXPECT_EQ(as_text(all[end - 3]), "MD5" + std::string("d41d8cd98f00b204e9800998ecf8427e"));
    });
}

TEST_F(RelayFileTransfer, RefusedDigestResendsTheLastBlockOnly)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        const Bytes content = pattern(13200 * 2 + 500, 7);
        write_file("/data/ftp/big.bin", content);
        send(kDataArea, 3, "GETbig.bin");
        // The second checkpoint is refused once. The 26900 bytes make three blocks, and the repeat
        // brings the checkpoints to four, with numbers 1 and 2 equal because they cover the same
        // bytes. The whole-file digest must still count that block once.
        const Download d = follow(0, [](size_t k) { return k == 1 ? "MD5 KO" : "MD5 OK"; });
        // Block 0, block 1 twice, then the rest.
        Bytes expected(content.begin(), content.begin() + 26400);
        expected.insert(expected.end(), content.begin() + 13200, content.end());
        EXPECT_EQ(d.data, expected);
        ASSERT_EQ(d.checkpoints.size(), 4u);
        EXPECT_EQ(d.checkpoints[1], d.checkpoints[2]);
        EXPECT_EQ(d.whole, python_md5(host("/data/ftp/big.bin")));
        EXPECT_TRUE(relay_testing::relay_logged("BlsFtpServerDownloadAnswer, Bad MD5\n"));
    });
}

TEST_F(RelayFileTransfer, AnyOtherAnswerEndsTheDownloadWithItsDigest)
{
    testing_board::in_fresh_process([&] {
        open_phone(1, 185);
        // 400 bytes are three full chunks and one of 4, so the sole checkpoint is the one at the
        // end.
        write_file("/data/ftp/f.bin", pattern(400));
        send(kDataArea, 3, "GET/f.bin");
        const Download d = follow(0, [](size_t) { return "stop"; });
        EXPECT_EQ(d.checkpoints.size(), 1u);
        EXPECT_EQ(d.whole, python_md5(host("/data/ftp/f.bin")));
        EXPECT_TRUE(relay_testing::relay_eventually_logged("BlsFtpServer, Send file failed (2)\n"));
    });
}

TEST_F(RelayFileTransfer, NothingLeavesUnlessLanded)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        write_file("/data/ftp/f.bin", pattern(10));
        sys_prop_set("flying.state", "flying");
        send(kDataArea, 3, "GET/f.bin");
        // A probe: its answer must be the first message to arrive, which shows that the GET before
        // it sent nothing. It also leaves the area's current command at GET.
        send(kDataArea, 3, "XYZ");
        // The next answer is the unknown command's: the download sent nothing and never ended.
        EXPECT_EQ(answer(0), text_bytes("error unknown command"));
        EXPECT_EQ(messages(kDataArea, 0).size(), 1u);
        EXPECT_TRUE(relay_testing::relay_logged("flying.state is not landed: abort SendFile\n"));
        EXPECT_EQ(current(), APP_FTP_CMD_GET);
    });
}

TEST_F(RelayFileTransfer, UploadResumesAndConfirmsEachBlock)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        // The 300 bytes already there set the offset at which the upload resumes. The final file
        // is these, the chunk and the last piece: 300 + 132 + 20 = 452 bytes.
        const Bytes existing = pattern(300, 3);
        write_file("/data/ftp/u.bin", existing);
        const Bytes chunk = pattern(132, 4), last = pattern(20, 5);
        write_file("/tmp/block.bin", chunk);
        // Digests first: the relay gives a block a second.
        const std::string digest = python_md5(host("/tmp/block.bin"));
        send(kDataArea, 3, "PUT/u.bin");
        EXPECT_TRUE(
            relay_testing::relay_eventually_logged("BLS_FTP_Server_ReceiveFile, receive file " +
                                                   host("/data/ftp/u.bin") + " from offset 300\n"));
        send(kDataArea, 1, std::string(chunk.begin(), chunk.end()));
        send(kDataArea, 1, "MD5" + digest);
        EXPECT_EQ(answer(0), text_bytes("FILE WRITTEN"));
        // A wrong digest: the data stays, unconfirmed.
        send(kDataArea, 1, std::string(last.begin(), last.end()));
        send(kDataArea, 1, "MD5" + std::string(32, '0'));
        EXPECT_EQ(answer(1), text_bytes("FILE NOT WRITTEN"));
        // The block's next digest covers nothing more: the digest of no data, then the end.
        send(kDataArea, 1, "MD5d41d8cd98f00b204e9800998ecf8427e");
        EXPECT_EQ(answer(2), text_bytes("FILE WRITTEN"));
        send(kDataArea, 1, "end");
        // The closing answer is 32 bytes of value zero, not 32 "0" characters as in the wrong
        // digest above.
        EXPECT_EQ(answer(3), Bytes(32, 0));
        Bytes expected = existing;
        expected.insert(expected.end(), chunk.begin(), chunk.end());
        expected.insert(expected.end(), last.begin(), last.end());
        EXPECT_TRUE(in_progress_is("no"));
        EXPECT_EQ(read_file("/data/ftp/u.bin"), expected);
        EXPECT_TRUE(relay_testing::relay_eventually_logged("BlsFtpServer, Receive file OK\n"));
    });
}

TEST_F(RelayFileTransfer, AStalledUploadKeepsItsConfirmedBlocks)
{
    testing_board::in_fresh_process([&] {
        open_phone(1, 185);
        const Bytes chunk = pattern(132, 8);
        write_file("/tmp/block.bin", chunk);
        const std::string digest = python_md5(host("/tmp/block.bin"));
        send(kDataArea, 3, "PUT/s.bin");
        send(kDataArea, 1, std::string(chunk.begin(), chunk.end()));
        send(kDataArea, 1, "MD5" + digest);
        EXPECT_EQ(answer(0), text_bytes("FILE WRITTEN"));
        // No digest follows this data, so it is never confirmed. The file must end at 132 bytes
        // and not at 264.
        send(kDataArea, 1, std::string(132, 'z'));
        // A second without data ends the upload at its confirmed offset.
        EXPECT_TRUE(relay_testing::relay_eventually_logged("BlsFtpServerRxFileTimerCb\n", 5000));
        EXPECT_TRUE(in_progress_is("no"));
        EXPECT_EQ(read_file("/data/ftp/s.bin"), chunk);
    });
}

TEST_F(RelayFileTransfer, ThePhonesDepartureEndsItsTransfers)
{
    testing_board::in_fresh_process([&] {
        open_phone(2, 134);
        write_file("/data/ftp/f.bin", pattern(13300));
        send(kDataArea, 3, "GET/f.bin");
        // The download waits for the answer to its first checkpoint.
        ASSERT_TRUE(testing_board::eventually(
            [&] {
                const auto got = messages(kDataArea, 0);
                return !got.empty() && is_checkpoint(got.back());
            },
            20000));
        // An upload in the other area, so that one disconnection has to end a download and an
        // upload at the same time.
        send(relay_testing::kUpdateArea, 3, "PUT/u.kfw");
        ASSERT_TRUE(in_progress_is("yes"));
        fake_->inject_event(0x05, {0x00, static_cast<uint8_t>(kPhoneHandle), 0x00, 0x13});
        EXPECT_TRUE(testing_board::eventually(
            [] { return APP_GetConnectionType() == APP_CONNECTION_NONE; }));
        EXPECT_TRUE(in_progress_is("no"));
        // Taken after the waits above, so the relay can finish its cleanup before the lock is
        // held. Both areas must then have no open file, no running transfer and no current
        // command.
        AzurnLocked guard(blsFtpServer.lock);
        for (const BlsFtpService &s : blsFtpServer.services) {
            EXPECT_EQ(s.slots[0].download.file, nullptr);
            EXPECT_EQ(s.slots[0].download.whole, nullptr);
            EXPECT_EQ(s.slots[0].upload.file, nullptr);
            EXPECT_EQ(s.slots[0].running, 0);
        }
        EXPECT_EQ(appFtpData.current, APP_FTP_CMD_NONE);
        EXPECT_EQ(appFtpUpdate.current, APP_FTP_CMD_NONE);
    });
}

} // namespace
