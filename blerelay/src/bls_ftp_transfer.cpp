// The transfers on the transport: downloads in chunks with a digest checkpoint every block,
// which the phone confirms or refuses, and uploads in chunks with digests that the relay
// confirms, resuming at the end of an existing file.
#include "bls_ftp_server_context.h"

#include "relay_log.h"

#include "azurn_locked.h"
#include "kutils/sys_prop.h"
#include "ozl/sup_timer.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace
{

// The longest gap allowed after a stored chunk or an accepted digest. The timer is armed at those
// two points and stopped when the phone's next packet arrives.
constexpr uint64_t kUploadIdleMs = 1000;
// These three texts are sent by sizeof, so the terminating zero goes with them: "FILE WRITTEN"
// takes 13 bytes, not 12.
const char kEnd[] = "End of Transfer";
const char kWritten[] = "FILE WRITTEN";
const char kNotWritten[] = "FILE NOT WRITTEN";

void in_progress(bool yes)
{
    sys_prop_set("blerelay.ftpinprogress", yes ? "yes" : "no");
}

// The pointer is taken by reference and nulled, so several ending paths can release the same
// digest without destroying it twice.
void release(crypto_hash *&digest)
{
    if (digest != nullptr)
        digest->destroy(digest);
    digest = nullptr;
}

// The file, opened without following a final link; null with errno set.
FILE *open_file(const char *path, int flags, const char *mode)
{
    // The mode matters only with O_CREAT, and the umask then reduces it. Once fdopen succeeds the
    // FILE owns the descriptor; until then it has to be closed here.
    const int fd = open(path, flags | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    FILE *file = fdopen(fd, mode);
    if (file == nullptr)
        close(fd);
    return file;
}

// Queues the next chunk of at most 132 bytes; a 300-byte file gives 132, 132 and 36. The digests
// are updated on reading, not on sending, so a frame the stack refuses and the worker sends again
// is not hashed twice. d.sent moves only at the next file step, once the whole chunk has gone.
void read_chunk(BlsFtpSlot &slot)
{
    BlsFtpDownload &d = slot.download;
    const uint32_t left = d.size - d.sent;
    uint8_t chunk[BLS_FTP_MESSAGE_MAX];
    const size_t got =
        fread(chunk, 1, left < BLS_FTP_MESSAGE_MAX ? left : BLS_FTP_MESSAGE_MAX, d.file);
    BlsFtpServerSetMessage(slot, chunk, static_cast<uint16_t>(got));
    d.chunk = static_cast<uint16_t>(got);
    ++d.chunks;
    d.block->update(d.block, chunk, static_cast<int>(got));
    // After a refused block the same bytes are read again. They entered the whole-file digest on
    // the first pass and must not enter it a second time.
    if (d.resend == 0)
        d.whole->update(d.whole, chunk, static_cast<int>(got));
    // A file that shrank under the download ends it rather than repeating empty chunks.
    if (got == 0 && left != 0)
        d.size = d.sent;
    BlsFtpServerRaise(slot, BLS_FTP_EVT_FILE);
}

// The state set here is acted on only after the queued text has left: BlsFtpServerFileStep sends
// what is queued before it looks at the state.
void prepare_end(BlsFtpSlot &slot)
{
    BlsFtpServerSetMessage(slot, kEnd, sizeof kEnd);
    slot.download.state = 5;
    BlsFtpServerRaise(slot, BLS_FTP_EVT_FILE);
}

// Sends "MD5" and 32 hexadecimal characters, 35 bytes without a terminating zero. This uses up
// d.block, so a new digest must exist before the next chunk is read: a refusal creates it in
// BlsFtpServerDownloadAnswer, a confirmation in state 4 of the file step.
void checkpoint(BlsFtpSlot &slot)
{
    BlsFtpDownload &d = slot.download;
    char text[3 + BLS_FTP_DIGEST_HEX + 1] = "MD5";
    char hex[BLS_FTP_DIGEST_HEX + 1];
    BlsFtpServerDigestHex(d.block, hex);
    memcpy(text + 3, hex, BLS_FTP_DIGEST_HEX);
    BlsFtpServerSetMessage(slot, text, 3 + BLS_FTP_DIGEST_HEX);
    d.chunks = 0;
    d.state = 2;
    BlsFtpServerRaise(slot, BLS_FTP_EVT_FILE);
}

void upload_timer_cb(uint32_t, uint32_t param);

void start_timer(BlsFtpSlot &slot)
{
    if (slot.timer != -1)
        return;
    ++slot.timerGeneration;
    const auto index = static_cast<uint32_t>(&slot - blsFtpServer.services[slot.service].slots);
    // Generation in the high half, then service, then slot index: generation 5, service 1, slot 3
    // gives 0x00050103. The callback unpacks it in the same layout.
    const uint32_t param = static_cast<uint32_t>(slot.timerGeneration) << 16 |
                           static_cast<uint32_t>(slot.service) << 8 | index;
    if (sup_set_timer(upload_timer_cb, kUploadIdleMs, param, &slot.timer, SUP_TIMER_PLAIN_THREAD) !=
        0)
        RELAY_LOG(RELAY_LOG_WARNING, "%s, set timer failed\n", "BlsFtpServerStartTimer");
}

void stop_timer(BlsFtpSlot &slot)
{
    if (slot.timer != -1)
        sup_clear_timer(slot.timer);
    slot.timer = -1;
}

// Runs without the server lock, so it takes it first. By then the timer may have been stopped or
// armed anew; the -1 and the generation reject such a late expiry, which would otherwise end a
// live upload.
void upload_timer_cb(uint32_t, uint32_t param)
{
    RELAY_LOG(RELAY_LOG_INFO, "%s\n", "BlsFtpServerRxFileTimerCb");
    AzurnLocked guard(blsFtpServer.lock);
    const uint32_t service = param >> 8 & 0xFF, index = param & 0xFF;
    if (service >= BLS_FTP_SERVICES || index >= BLS_FTP_SLOTS)
        return;
    BlsFtpSlot &slot = blsFtpServer.services[service].slots[index];
    if (slot.timer == -1 || slot.timerGeneration != param >> 16)
        return;
    // This timer has fired, so its handle is forgotten before BlsFtpServerClearReceiveFile calls
    // stop_timer, which would otherwise clear it.
    slot.timer = -1;
    if (slot.upload.state == 1)
        BlsFtpServerClearReceiveFile(slot);
}

// The normal end of either transfer. The callers set their state to 0 first, so the callback,
// which runs with the server lock held, already finds the transfer closed.
void finish(BlsFtpSlot &slot, uint32_t error, const char *ok, const char *failed)
{
    if (slot.completion != nullptr)
        slot.completion(slot.user, error);
    if (error == 0)
        RELAY_LOG(RELAY_LOG_INFO, ok, "BlsFtpServer");
    else
        RELAY_LOG(RELAY_LOG_ERROR, failed, "BlsFtpServer", error);
    in_progress(false);
    slot.busy = 0;
}

} // namespace

void BlsFtpServerDigestHex(crypto_hash *&digest, char (&hex)[BLS_FTP_DIGEST_HEX + 1])
{
    uint8_t bytes[16] = {};
    if (digest != nullptr)
        digest->final(digest, bytes, sizeof bytes);
    release(digest);
    // Each pass writes two digits and a zero that the next pass overwrites; byte 0x0a becomes
    // "0a". The last zero lands at index 32, which is why the buffer has 33 characters. A null
    // digest gives 32 zeros.
    for (int i = 0; i < 16; ++i)
        snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
}

// Called when an answer is complete, with the text already zero-terminated. In state 3 the worker
// has no event of its own to go on with, so the event raised here is what restarts the download.
void BlsFtpServerDownloadAnswer(BlsFtpSlot &slot)
{
    BlsFtpDownload &d = slot.download;
    const char *text = reinterpret_cast<const char *>(slot.in.data);
    const char *function = "BlsFtpServerDownloadAnswer";
    if (d.state == 3) {
        if (strcmp(text, "MD5 OK") == 0) {
            d.confirmed = d.sent;
            d.resend = 0;
            d.state = 4;
        } else if (strcmp(text, "MD5 KO") == 0) {
            RELAY_LOG(RELAY_LOG_WARNING, "%s, Bad MD5\n", function);
            // Back to the end of the last confirmed block. If bytes up to 13200 are confirmed and
            // the block up to 26400 is refused, both d.sent and the file position return to 13200.
            // d.chunk is already 0, so state 1 adds nothing to d.sent before reading.
            d.sent = d.confirmed;
            fseek(d.file, static_cast<long>(d.confirmed), SEEK_SET);
            release(d.block);
            d.block = crypto_hash_md5_new();
            d.resend = 1;
            d.state = 1;
        } else {
            RELAY_LOG(RELAY_LOG_WARNING, "%s, aborting file transfer : %s\n", function, text);
            d.state = 7;
        }
        BlsFtpServerRaise(slot, BLS_FTP_EVT_FILE);
        return;
    }
    RELAY_LOG(RELAY_LOG_WARNING, "%s, unexpected getting data\n", function);
    if (d.state == 0)
        return;
    RELAY_LOG(RELAY_LOG_WARNING, "%s, aborting file transfer : %s\n", function, text);
    // An answer outside state 3 ends the download too. What is still queued goes out before the
    // worker acts on state 7.
    d.state = 7;
    BlsFtpServerRaise(slot, BLS_FTP_EVT_FILE);
}

// Hands one packet to the worker through the single buffer u.chunk. The ready flag says that
// buffer is free; waiting clears it, so each packet uses up one setting of the flag. The lock is
// released during the wait because the worker needs it to write the chunk and set the flag.
void BlsFtpServerUploadData(BlsFtpSlot &slot)
{
    BlsFtpUpload &u = slot.upload;
    if (u.state == 0)
        return;
    stop_timer(slot);
    // The worker writes the previous chunk first: uploads are paced by the file writes.
    sup_mutex_unlock(&blsFtpServer.lock);
    sup_flag_wait(&u.ready, 1, SUP_FLAG_CLEAR);
    sup_mutex_lock(&blsFtpServer.lock);
    // The upload may have ended during the wait. The ending paths set the flag as well, so that
    // this thread wakes and leaves here.
    if (u.state == 0)
        return;
    // The message length counts the terminating zero added on reassembly, which must not reach the
    // file.
    const uint16_t length = static_cast<uint16_t>(slot.in.length - 1);
    // A digest is recognised by its exact length of 35 and its prefix; everything else is file
    // data.
    if (length == 3 + BLS_FTP_DIGEST_HEX && memcmp(slot.in.data, "MD5", 3) == 0) {
        memcpy(u.chunk, slot.in.data + 3, BLS_FTP_DIGEST_HEX);
        u.chunkLength = BLS_FTP_DIGEST_HEX;
        u.state = 2;
    } else {
        memcpy(u.chunk, slot.in.data, length);
        u.chunkLength = length;
    }
    BlsFtpServerRaise(slot, BLS_FTP_EVT_RECEPTION);
}

// One step of the download on the worker. A queued message is sent first, and the state says what
// follows once it has gone: 0 start, 1 next chunk or checkpoint, 2 digest sent, 3 waiting for the
// phone, 4 block confirmed, 5 end text sent, 6 whole-file digest sent, 7 aborted. Most steps raise
// the next file event themselves; state 2 does not, and the download then rests until the phone
// answers.
void BlsFtpServerFileStep(BlsFtpSlot &slot)
{
    BlsFtpDownload &d = slot.download;
    BlsFtpOutgoing &out = slot.out;
    // An event left over from a download that has ended.
    if (d.state == 0 && d.file == nullptr) {
        slot.busy = 0;
        return;
    }
    if (d.state != 0 && out.queued != 0) {
        const uint16_t sent = BlsFtpServerSendFrame(
            slot, out.data + out.position, static_cast<uint16_t>(out.length - out.position));
        // Ended while the frame went out (a new command, the phone's departure).
        if (d.state == 0)
            return;
        if (sent == BLS_FTP_FAILURE) {
            d.error = BLS_FTP_SEND_FAILED;
            BlsFtpServerClearSendFile(slot);
            return;
        }
        if (sent == BLS_FTP_TRY_AGAIN) {
            // The position has not moved, so the next step offers the same bytes again.
            BlsFtpServerRaise(slot, BLS_FTP_EVT_FILE);
            return;
        }
        // On Android a message may go out in part. With an MTU of 23 each frame carries 19 bytes;
        // if the queue fills after three frames, 57 bytes count and the next step goes on from
        // there.
        out.position = static_cast<uint16_t>(out.position + sent);
        if (out.position < out.length) {
            BlsFtpServerRaise(slot, BLS_FTP_EVT_FILE);
            return;
        }
        out.queued = 0;
    }
    switch (d.state) {
    case 0:
        d.state = 1;
        // An empty file still sends one empty message. The next step then finds d.sent at d.size
        // and goes to the checkpoint or the end.
        if (d.size == 0) {
            BlsFtpServerSetMessage(slot, nullptr, 0);
            d.chunks = 1;
            BlsFtpServerRaise(slot, BLS_FTP_EVT_FILE);
            return;
        }
        [[fallthrough]];
    case 1:
        // The chunk read in the previous step has now left. Clearing d.chunk keeps it from being
        // counted twice.
        d.sent += d.chunk;
        d.chunk = 0;
        // With checkpoints, a digest follows every 100 full chunks, 13200 bytes, and the end of
        // the file: a 20000-byte file has them at 13200 and 20000. Without them the end text
        // follows the last chunk directly.
        if (d.sent >= d.size && d.checkpointFree != 0)
            prepare_end(slot);
        else if (d.checkpointFree == 0 && (d.sent >= d.size || d.chunks >= BLS_FTP_BLOCK_CHUNKS))
            checkpoint(slot);
        else
            read_chunk(slot);
        return;
    case 2:
        // The worker holds the lock from the return of the last frame to this point, so a phone
        // that answers at once still finds state 3.
        d.state = 3;
        return;
    case 4:
        if (d.sent >= d.size) {
            prepare_end(slot);
            return;
        }
        d.block = crypto_hash_md5_new();
        d.state = 1;
        read_chunk(slot);
        return;
    // The file is closed before its digest goes out. Later steps must therefore use only the
    // queued message, not d.file.
    case 5: {
        d.state = 6;
        char hex[BLS_FTP_DIGEST_HEX + 1];
        BlsFtpServerDigestHex(d.whole, hex);
        release(d.block);
        BlsFtpServerSetMessage(slot, hex, BLS_FTP_DIGEST_HEX);
        fclose(d.file);
        d.file = nullptr;
        BlsFtpServerRaise(slot, BLS_FTP_EVT_FILE);
        return;
    }
    case 6:
        d.state = 0;
        finish(slot, d.error, "%s, Send file OK\n", "%s, Send file failed (%d)\n");
        return;
    // An aborted download closes with the same end text and digest as a finished one; the digest
    // then covers only the bytes hashed so far.
    case 7:
        d.error = BLS_FTP_ENDED_BY_PHONE;
        prepare_end(slot);
        return;
    default:
        d.error = BLS_FTP_OUT_OF_ORDER;
        d.state = 7;
        BlsFtpServerRaise(slot, BLS_FTP_EVT_FILE);
        return;
    }
}

// One step of the upload on the worker: state 1 stores a chunk, 2 checks a digest, 5 sends the
// closing message and 6 reports the end. The ready flag is set only when u.chunk is no longer
// needed, as the next packet overwrites it.
void BlsFtpServerReceptionStep(BlsFtpSlot &slot)
{
    BlsFtpUpload &u = slot.upload;
    switch (u.state) {
    case 1:
        // The flush makes a failed write show here, while the chunk can still be reported as not
        // written, rather than at fclose.
        if (fwrite(u.chunk, 1, u.chunkLength, u.file) != u.chunkLength || fflush(u.file) != 0) {
            u.error = BLS_FTP_WRITE_FAILED;
            BlsFtpServerClearReceiveFile(slot);
            return;
        }
        u.written += u.chunkLength;
        u.block->update(u.block, u.chunk, u.chunkLength);
        // A chunk shorter than 132 bytes marks the end of the file. An upload of 264 bytes thus
        // needs an empty third chunk, which is written as zero bytes and sets the mark.
        if (u.chunkLength < BLS_FTP_MESSAGE_MAX)
            u.last = 1;
        start_timer(slot);
        sup_flag_set(&u.ready, 1);
        return;
    case 2: {
        char local[BLS_FTP_DIGEST_HEX + 1];
        BlsFtpServerDigestHex(u.block, local);
        u.block = crypto_hash_md5_new();
        // Set before the reply because sending releases the lock. State 5 raises no event here;
        // the phone's next packet does, through BlsFtpServerUploadData.
        u.state = u.last != 0 ? 5 : 1;
        u.chunk[BLS_FTP_DIGEST_HEX] = 0;
        RELAY_LOG(RELAY_LOG_INFO, "Local  MD5 is %s", local);
        RELAY_LOG(RELAY_LOG_INFO, "Remote MD5 is %s", reinterpret_cast<const char *>(u.chunk));
        // The comparison is by character and the local digest is lowercase, so uppercase digits
        // from the phone would not match.
        const bool same = memcmp(local, u.chunk, BLS_FTP_DIGEST_HEX) == 0;
        if (same)
            u.confirmed = u.written;
        if (same)
            BlsFtpServerSendFrame(slot, reinterpret_cast<const uint8_t *>(kWritten),
                                  sizeof kWritten);
        else
            BlsFtpServerSendFrame(slot, reinterpret_cast<const uint8_t *>(kNotWritten),
                                  sizeof kNotWritten);
        // The upload ended while the reply went out. Its ending has already set the ready flag and
        // cleared busy.
        if (u.state == 0)
            return;
        if (same)
            start_timer(slot);
        sup_flag_set(&u.ready, 1);
        return;
    }
    case 5: {
        // The ready flag stays clear from here until state 6 is done, so a packet arriving
        // meanwhile waits and then finds the upload ended.
        u.state = 6;
        const uint8_t zeros[BLS_FTP_DIGEST_HEX] = {};
        BlsFtpServerSendFrame(slot, zeros, sizeof zeros);
        if (u.state == 0)
            return;
        release(u.block);
        fclose(u.file);
        u.file = nullptr;
        stop_timer(slot);
        BlsFtpServerRaise(slot, BLS_FTP_EVT_RECEPTION);
        return;
    }
    case 6:
        u.state = 0;
        finish(slot, u.error, "%s, Receive file OK\n", "%s, Receive file failed (%d)\n");
        sup_flag_set(&u.ready, 1);
        return;
    default:
        RELAY_LOG(RELAY_LOG_WARNING, "%s, default\n", "BlsFtpServerReceptionStep");
        // An event left over from an ended upload: the wake-up set busy, and nothing else would
        // clear it.
        if (u.state == 0)
            slot.busy = 0;
        return;
    }
}

// Ends a download at once, with no end text for the phone. It may run while the worker is inside
// BlsFtpServerSendFrame; state 0 tells the worker on its return to touch nothing more.
void BlsFtpServerClearSendFile(BlsFtpSlot &slot)
{
    BlsFtpDownload &d = slot.download;
    if (d.file != nullptr)
        fclose(d.file);
    d.file = nullptr;
    release(d.whole);
    release(d.block);
    slot.out.queued = 0;
    d.state = 0;
    if (slot.completion != nullptr)
        slot.completion(slot.user, d.error);
    RELAY_LOG(RELAY_LOG_ERROR, "%s, Send file failed (%d)\n", "BlsFtpServerClearSendFile", d.error);
    slot.busy = 0;
    in_progress(false);
}

// Ends an upload early and cuts the file back to its last confirmed byte: with 14000 written and
// 13200 confirmed, 13200 remain, and the next upload to that path resumes there.
void BlsFtpServerClearReceiveFile(BlsFtpSlot &slot)
{
    BlsFtpUpload &u = slot.upload;
    if (u.file != nullptr) {
        // Must come before the truncation, or fclose could write buffered bytes past the cut.
        fflush(u.file);
        // Only confirmed blocks stay.
        if (ftruncate(fileno(u.file), static_cast<off_t>(u.confirmed)) != 0)
            RELAY_LOG(RELAY_LOG_WARNING, "%s, truncate failed (%d)\n",
                      "BlsFtpServerClearReceiveFile", errno);
        fclose(u.file);
    }
    u.file = nullptr;
    release(u.block);
    stop_timer(slot);
    u.state = 0;
    if (slot.completion != nullptr)
        slot.completion(slot.user, u.error);
    RELAY_LOG(RELAY_LOG_ERROR, "%s, Receive file failed (%d)\n", "BlsFtpServerClearReceiveFile",
              u.error);
    slot.busy = 0;
    // Wakes a thread waiting in BlsFtpServerUploadData, which then sees state 0 and drops its
    // packet.
    sup_flag_set(&u.ready, 1);
    in_progress(false);
}

extern "C" {

void BLS_FTP_Server_SendFile(uint8_t service, uint16_t userHandle, const char *path,
                             uint8_t checkpointFree, BLS_FTP_SERVER_END_CB callback)
{
    const char *function = "BLS_FTP_Server_SendFile";
    char state[SYS_PROP_VALUE_MAX];
    sys_prop_get("flying.state", state, "");
    if (strcmp(state, "landed") != 0) {
        RELAY_LOG(RELAY_LOG_WARNING, "flying.state is not landed: abort SendFile\n");
        return;
    }
    AzurnLocked guard(blsFtpServer.lock);
    BlsFtpSlot *slot = BlsFtpServerCheck(
        service, userHandle, function, "%s, Try to send file for uncreated service (%d)!\n", true);
    if (slot == nullptr)
        return;
    BlsFtpDownload &d = slot->download;
    // A download still open (its phone gone quiet) is ended before the new one.
    if (d.state != 0)
        BlsFtpServerClearSendFile(*slot);
    d.whole = crypto_hash_md5_new();
    d.block = crypto_hash_md5_new();
    d.file = open_file(path, O_RDONLY, "rb");
    if (d.file == nullptr) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, Opening file %s failed (%d)!\n", function, path, errno);
        release(d.whole);
        release(d.block);
        // The callback has not been stored yet, so a failed open is told to the phone by this text
        // and not through the completion.
        BLS_FTP_Server_SendString(service, userHandle, "error");
        return;
    }
    // 23 is the default ATT MTU, used until one has been set; it leaves a maxPayload of 19.
    slot->mtu = slot->mtu != 0 ? slot->mtu : 23;
    slot->maxPayload = static_cast<uint16_t>(slot->mtu - 4);
    BlsFtpServerSetMessage(*slot, nullptr, 0);
    // An empty message counts as queued too, so the mark is cleared to keep an extra frame from
    // going out before the first chunk.
    slot->out.queued = 0;
    d.chunks = 0;
    d.chunk = 0;
    // State 0 with an open file means a download about to start; state 0 without one means none.
    // BlsFtpServerFileStep tells the two apart by d.file.
    d.state = 0;
    d.sent = d.confirmed = 0;
    fseek(d.file, 0, SEEK_END);
    const long size = ftell(d.file);
    d.size = size > 0 ? static_cast<uint32_t>(size) : 0;
    fseek(d.file, 0, SEEK_SET);
    d.resend = 0;
    d.error = 0;
    d.checkpointFree = checkpointFree;
    slot->completion = callback;
    RELAY_LOG(RELAY_LOG_INFO, "%s, Send file %s (%d bytes)!\n", function, path,
              static_cast<int>(d.size));
    in_progress(true);
    BlsFtpServerRaise(*slot, BLS_FTP_EVT_FILE);
}

// Opens the upload and raises no event: the phone's first packet sets the worker going.
void BLS_FTP_Server_ReceiveFile(uint8_t service, uint16_t userHandle, const char *path,
                                BLS_FTP_SERVER_END_CB callback)
{
    const char *function = "BLS_FTP_Server_ReceiveFile";
    AzurnLocked guard(blsFtpServer.lock);
    BlsFtpSlot *slot =
        BlsFtpServerCheck(service, userHandle, function,
                          "%s, Try to receive file for uncreated service (%d)!\n", true);
    if (slot == nullptr)
        return;
    BlsFtpUpload &u = slot->upload;
    if (u.state != 0)
        BlsFtpServerClearReceiveFile(*slot);
    u.block = crypto_hash_md5_new();
    u.file = open_file(path, O_RDWR, "r+b");
    // Only a missing file is created. O_EXCL makes the open fail if another file has appeared at
    // the path meanwhile.
    if (u.file == nullptr && errno == ENOENT)
        u.file = open_file(path, O_RDWR | O_CREAT | O_EXCL, "w+b");
    if (u.file == nullptr) {
        RELAY_LOG(RELAY_LOG_WARNING, "%s, Opening file %s failed (%d)!\n", function, path, errno);
        release(u.block);
        BLS_FTP_Server_SendString(service, userHandle, "error");
        return;
    }
    // The position stays at the end, so the first chunk is appended to what is there.
    fseek(u.file, 0, SEEK_END);
    const long size = ftell(u.file);
    u.state = 1;
    // Bytes already in the file count as confirmed. With 5000 present, an upload that fails before
    // its first accepted digest is cut back to 5000, not to zero.
    u.written = u.confirmed = size > 0 ? static_cast<uint32_t>(size) : 0;
    u.chunkLength = 0;
    u.error = 0;
    u.last = 0;
    slot->completion = callback;
    snprintf(u.path, sizeof u.path, "%s", path);
    RELAY_LOG(RELAY_LOG_INFO, "%s, receive file %s from offset %d\n", function, path,
              static_cast<int>(u.written));
    in_progress(true);
    // Drops any setting left from an earlier upload, then sets the flag once so that the first
    // packet passes without waiting.
    sup_flag_clear(&u.ready, 0xFFFFFFFFu);
    sup_flag_set(&u.ready, 1);
}

void BLS_FTP_Server_AbortSendingFile(uint8_t service, uint16_t userHandle)
{
    AzurnLocked guard(blsFtpServer.lock);
    // The busy check is off because a running transfer keeps its own slot busy and could not be
    // aborted otherwise.
    BlsFtpSlot *slot =
        BlsFtpServerCheck(service, userHandle, "BLS_FTP_Server_AbortSendingFile",
                          "%s, Try to receive file for uncreated service (%d)!\n", false);
    if (slot != nullptr && slot->download.state != 0)
        BlsFtpServerClearSendFile(*slot);
}

void BLS_FTP_Server_AbortReceivingFile(uint8_t service, uint16_t userHandle)
{
    AzurnLocked guard(blsFtpServer.lock);
    BlsFtpSlot *slot =
        BlsFtpServerCheck(service, userHandle, "BLS_FTP_Server_AbortReceivingFile",
                          "%s, Try to receive file for uncreated service (%d)!\n", false);
    if (slot != nullptr && slot->upload.state != 0)
        BlsFtpServerClearReceiveFile(*slot);
}
}
