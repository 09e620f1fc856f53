/*
 * Plays a Bluetooth controller at the far end of a Unix stream socket, exchanging H4 packets with
 * the stack that connects to it. A reader thread accepts the peer, cuts its bytes into packets,
 * records them and queues the answers in a time-ordered outbox; a writer thread records and sends
 * each packet once it is due. Packets injected by a test go through the same outbox. One mutex
 * guards what the threads and the test share, and one condition variable announces every change to
 * it that somebody may wait for. A script is looked up when its command arrives, so it must be set
 * beforehand.
 */
#include "fake_controller.h"
#include "fake_controller_defaults.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <linux/sockios.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <random>
#include <set>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace azurn_testing
{

namespace
{

using Clock = std::chrono::steady_clock;
constexpr uint8_t kCommandComplete = 0x0E;
constexpr uint8_t kCommandStatus = 0x0F;
constexpr uint8_t kCompletedPackets = 0x13;
// An HCI error code, unlike the event codes above: the status given to a command that has neither
// a script nor a default answer.
constexpr uint8_t kUnknownCommand = 0x01;

// The raw flag wins over the first byte. Empty input is caught before bytes[0] is read, and a type
// byte outside the four cases also counts as Raw.
HciRecord::Kind kind_of(const Bytes &bytes, bool raw)
{
    if (raw || bytes.empty())
        return HciRecord::Kind::Raw;
    switch (static_cast<H4Type>(bytes[0])) {
    case H4Type::Command:
        return HciRecord::Kind::Command;
    case H4Type::Acl:
        return HciRecord::Kind::Acl;
    case H4Type::Sco:
        return HciRecord::Kind::Sco;
    case H4Type::Event:
        return HciRecord::Kind::Event;
    }
    return HciRecord::Kind::Raw;
}

// Credits come first, then the opcode low byte first, the status and the return values: opcode
// 0x0C03 with one credit and status 0 gives 01 03 0C 00.
Bytes complete_params(uint16_t opcode, uint8_t credits, uint8_t status, const Bytes &returns)
{
    // Sized once and filled in place: GCC 12 at -O2 misreads an insert after a braced list as
    // out of bounds.
    Bytes p(4 + returns.size());
    p[0] = credits;
    p[1] = static_cast<uint8_t>(opcode & 0xFF);
    p[2] = static_cast<uint8_t>(opcode >> 8);
    p[3] = status;
    std::copy(returns.begin(), returns.end(), p.begin() + 4);
    return p;
}

// Here the status leads and the credits follow, the reverse of a Command Complete: opcode 0x0405
// with status 0 and one credit gives 00 01 05 04.
Bytes status_params(uint16_t opcode, uint8_t credits, uint8_t status)
{
    return {status, credits, static_cast<uint8_t>(opcode & 0xFF),
            static_cast<uint8_t>(opcode >> 8)};
}

// The leading 1 is the number of handles in the event. Handle 0x0040 with a count of 3 gives 01 40
// 00 03 00.
Bytes completed_params(uint16_t handle, uint16_t count)
{
    return {1, static_cast<uint8_t>(handle & 0xFF), static_cast<uint8_t>(handle >> 8),
            static_cast<uint8_t>(count & 0xFF), static_cast<uint8_t>(count >> 8)};
}

// The connection handle of an ACL packet, without its flags.
std::optional<uint16_t> acl_handle(const Bytes &packet)
{
    // The type byte and the two handle bytes must be present before they are read.
    if (packet.size() < 3 || static_cast<H4Type>(packet[0]) != H4Type::Acl)
        return std::nullopt;
    // The top four bits are flags: the bytes 40 20 read as 0x2040, which leaves handle 0x0040.
    return static_cast<uint16_t>((packet[1] | packet[2] << 8) & 0x0FFF);
}

} // namespace

Script Script::complete(Bytes returns)
{
    Script s;
    s.returns = std::move(returns);
    return s;
}

Script Script::command_status(uint8_t status)
{
    Script s;
    s.kind = Kind::Status;
    s.status = status;
    return s;
}

// The failure flag makes answer() ignore any return values and echo the start of the command's
// parameters instead.
Script Script::fail(uint8_t status)
{
    Script s;
    s.status = status;
    s.failure = true;
    return s;
}

// The command is still recorded; only the reply is left out.
Script Script::silence()
{
    Script s;
    s.kind = Kind::Silent;
    return s;
}

// The handler runs on the reader thread with the lock released, so it may inject or script. No
// further input is read until it returns, and any reply is its own to send.
Script Script::handle(std::function<void(FakeController &, const HciCommand &)> handler)
{
    Script s;
    s.kind = Kind::Handler;
    s.handler = std::move(handler);
    return s;
}

// This and the two modifiers below change a copy, so a stored script can be reused and calls can
// be chained, as in Script::complete({}).with_credits(0).after(delay).
Script Script::with_status(uint8_t st) const
{
    Script s = *this;
    s.status = st;
    return s;
}

// In HCI, 0 credits tell the host to send no more commands until a later event grants some.
Script Script::with_credits(uint8_t n) const
{
    Script s = *this;
    s.credits = n;
    return s;
}

// Applies to Command Complete and Command Status answers; silent and handler scripts do not use
// it.
Script Script::after(std::chrono::milliseconds d) const
{
    Script s = *this;
    s.delay = d;
    return s;
}

// Everything the two threads touch. They hold a plain reference to it, so the destructor joins
// both before any descriptor is closed.
struct FakeController::State {
    FakeController *owner = nullptr;
    std::string directory;
    // Set only when the constructor made a temporary folder; a folder given by the caller is not
    // removed.
    bool own_directory = false;
    std::string path;
    // Zero point for record times and for now(), which makes the two comparable.
    Clock::time_point start = Clock::now();
    int listen_fd = -1;
    // A pipe that ends the reader's poll, which has no time-out, when the destructor writes a
    // byte.
    int wake[2] = {-1, -1};

    mutable std::mutex lock;
    // Shared by waits for records, a connection, output and the end of a send. That is why
    // notify_all is used and why each waiter checks its own condition again.
    mutable std::condition_variable changed;
    // -1 while nobody is connected; there is one peer at a time.
    int peer_fd = -1;
    // The writer sends on the peer's socket with the lock let go.
    bool sending = false;
    bool stopping = false;
    std::map<uint16_t, Script> scripts;
    std::function<void(FakeController &, const Bytes &)> raw_handler;
    ControllerIdentity identity;
    struct Outgoing {
        Bytes bytes;
        // False sends the packet without a record and without telling the observer.
        bool recorded;
    };
    // Keyed by due time. Equal keys keep their insertion order, so packets due at the same instant
    // leave in the order they were queued.
    std::multimap<Clock::time_point, Outgoing> outbox;
    std::vector<HciRecord> records;
    std::function<void(const HciRecord &)> observer;
    // A multiset, so that requests for one handle are counted: two calls of complete_acl need two
    // of stop_completing_acl.
    std::multiset<uint16_t> completing; // handles whose ACL packets are reported sent

    std::thread reader;
    std::thread writer;

    // The caller holds the lock. A command too short to contain its opcode is recorded with opcode
    // 0.
    void record(HciRecord::Dir dir, const Bytes &bytes, bool raw)
    {
        HciRecord r{std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start),
                    dir, kind_of(bytes, raw), bytes, 0};
        if (r.kind == HciRecord::Kind::Command && bytes.size() >= 3)
            r.opcode = h4_opcode(bytes);
        records.push_back(std::move(r));
        // The observer runs under the lock, so calling a locking method of this controller from it
        // would deadlock. The reference it gets is good only during the call, since records may
        // later move.
        if (observer)
            observer(records.back());
        changed.notify_all();
    }

    // Under the lock.
    void enqueue(Bytes bytes, std::chrono::milliseconds delay, bool recorded = true)
    {
        // The writer must be woken even if it already waits for another packet: one due in 10 ms
        // has to overtake one due in 500 ms.
        outbox.emplace(Clock::now() + delay, Outgoing{std::move(bytes), recorded});
        changed.notify_all();
    }

    // For callers that do not hold the lock. The mutex is not recursive, so code already under it
    // must use enqueue.
    void queue(Bytes bytes, std::chrono::milliseconds delay, bool recorded = true)
    {
        std::lock_guard<std::mutex> guard(lock);
        enqueue(std::move(bytes), delay, recorded);
    }

    // The command enters the record with its answer queued, as one step: a test that sees the
    // command and injects what follows it cannot get ahead of the answer, which a controller
    // always sends first. A handler answers after the command is recorded.
    void answer(const Bytes &packet)
    {
        const HciCommand cmd{h4_opcode(packet), h4_params(packet)};
        std::unique_lock<std::mutex> guard(lock);
        record(HciRecord::Dir::ToController, packet, false);
        Script s;
        auto found = scripts.find(cmd.opcode);
        // A script takes precedence over the encryption answer, which comes before the defaults;
        // what none of them knows gets the unknown-command status.
        if (found != scripts.end()) {
            // Copied, so a handler may replace or remove its own script while it runs.
            s = found->second;
        } else if (auto events = encryption_answer(cmd)) {
            for (Bytes &e : *events)
                enqueue(std::move(e), {});
            return;
        } else if (auto returns = default_returns(cmd.opcode, identity)) {
            s = Script::complete(std::move(*returns));
        } else {
            s = Script::command_status(kUnknownCommand);
        }
        switch (s.kind) {
        case Script::Kind::Silent:
            return;
        case Script::Kind::Handler:
            // Handlers usually reply through methods that take this lock.
            guard.unlock();
            s.handler(*owner, cmd);
            return;
        case Script::Kind::Status:
            enqueue(h4_event(kCommandStatus, status_params(cmd.opcode, s.credits, s.status)),
                    s.delay);
            return;
        case Script::Kind::Complete:
            break;
        }
        Bytes returns = s.returns;
        // A failed command returns only its leading parameters after the status. With 2 bytes to
        // echo and parameters 40 00 13, the return values are 40 00; the minimum covers a command
        // shorter than the echo.
        if (s.failure) {
            const size_t echo = std::min(echoed_bytes(cmd.opcode), cmd.params.size());
            returns.assign(cmd.params.begin(), cmd.params.begin() + static_cast<long>(echo));
        }
        enqueue(
            h4_event(kCommandComplete, complete_params(cmd.opcode, s.credits, s.status, returns)),
            s.delay);
    }

    // The handler is copied under the lock and called without it, so it can inject packets or be
    // replaced meanwhile.
    void on_raw_bytes(const Bytes &bytes)
    {
        std::unique_lock<std::mutex> guard(lock);
        auto handler = raw_handler;
        guard.unlock();
        if (handler)
            handler(*owner, bytes);
    }

    // Under the lock. The socket is shut first, which ends a send under way, and closed once
    // the writer let it go: its number may be another file's at once.
    void close_peer(std::unique_lock<std::mutex> &guard)
    {
        const int fd = peer_fd;
        // Cleared before the wait below lets the lock go, so the writer starts no new send on this
        // socket and a second close finds nothing to do.
        peer_fd = -1;
        if (fd < 0)
            return;
        shutdown(fd, SHUT_RDWR);
        // The wait releases the lock, which write_loop needs to clear the sending flag and notify.
        changed.wait(guard, [this] { return !sending; });
        close(fd);
    }

    void drop_peer()
    {
        std::unique_lock<std::mutex> guard(lock);
        close_peer(guard);
    }

    // Runs until the wake pipe is written, stopping is seen or poll fails. Packets are handled
    // here one after another, which keeps the answers in command order.
    void read_loop()
    {
        H4Deframer deframer;
        for (;;) {
            int peer;
            {
                std::lock_guard<std::mutex> guard(lock);
                if (stopping)
                    return;
                peer = peer_fd;
            }
            pollfd fds[3] = {{wake[0], POLLIN, 0}, {listen_fd, POLLIN, 0}, {peer, POLLIN, 0}};
            // Without a peer only the first two entries are polled.
            if (poll(fds, peer >= 0 ? 3 : 2, -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (fds[0].revents != 0)
                return;
            if (fds[1].revents & POLLIN) {
                const int fd = accept(listen_fd, nullptr, nullptr);
                if (fd >= 0) {
                    std::unique_lock<std::mutex> guard(lock);
                    // A new connection replaces the current one.
                    close_peer(guard);
                    peer_fd = fd;
                    // A packet left half read by the former peer must not be joined to the new
                    // peer's bytes.
                    deframer = H4Deframer();
                    changed.notify_all();
                }
                // The third poll entry still names the former peer, which may just have been
                // closed, so the set is built afresh.
                continue;
            }
            if (peer >= 0 && fds[2].revents != 0) {
                uint8_t chunk[2048];
                const ssize_t n = read(peer, chunk, sizeof chunk);
                // Zero means the peer closed its end. Errors other than an interruption drop it
                // too, and the loop goes on to accept another.
                if (n <= 0) {
                    if (n < 0 && errno == EINTR)
                        continue;
                    drop_peer();
                    continue;
                }
                // Counting lets one event cover several packets: three on handle 0x0040 in one
                // read are reported as a count of 3, unless a command or raw bytes between them
                // force an earlier report.
                std::map<uint16_t, uint16_t> sent; // ACL packets to report, by handle
                // The packets read so far are reported sent before anything after them is
                // answered.
                const auto report_sent = [&] {
                    std::lock_guard<std::mutex> guard(lock);
                    for (const auto &[handle, count] : sent)
                        enqueue(h4_event(kCompletedPackets, completed_params(handle, count)), {});
                    sent.clear();
                };
                deframer.feed(chunk, static_cast<size_t>(n), [&](H4Piece piece) {
                    // The raw flag is tested first because the first byte of a raw piece need not
                    // be a packet type.
                    if (!piece.raw && static_cast<H4Type>(piece.bytes[0]) == H4Type::Command) {
                        report_sent();
                        answer(piece.bytes);
                        return;
                    }
                    std::unique_lock<std::mutex> guard(lock);
                    record(HciRecord::Dir::ToController, piece.bytes, piece.raw);
                    if (piece.raw) {
                        // Both calls below take the lock themselves.
                        guard.unlock();
                        report_sent();
                        on_raw_bytes(piece.bytes);
                        return;
                    }
                    // SCO packets yield no handle here, and ACL packets on handles not asked for
                    // are recorded without being reported sent.
                    const auto handle = acl_handle(piece.bytes);
                    if (handle && completing.count(*handle) != 0)
                        ++sent[*handle];
                });
                // Reports what the last packets of this read left uncounted; with nothing pending
                // it queues nothing.
                report_sent();
            }
        }
    }

    // Holds the lock except while waiting or sending. After each wait it starts over, since the
    // earliest packet, the peer or the stopping flag may have changed.
    void write_loop()
    {
        std::unique_lock<std::mutex> guard(lock);
        for (;;) {
            if (stopping)
                return;
            // Packets queued while nobody is connected stay in the outbox until a peer arrives,
            // even when they are overdue.
            if (outbox.empty() || peer_fd < 0) {
                changed.wait(guard);
                continue;
            }
            auto first = outbox.begin();
            if (first->first > Clock::now()) {
                changed.wait_until(guard, first->first);
                continue;
            }
            // Taken out of the outbox before the lock is released, as other threads may change the
            // map during the send.
            Outgoing out = std::move(first->second);
            outbox.erase(first);
            const Bytes &bytes = out.bytes;
            const int fd = peer_fd;
            // Recorded before the first byte leaves, so the stack's reaction cannot appear in the
            // records ahead of its cause.
            if (out.recorded)
                record(HciRecord::Dir::FromController, bytes, false);
            // Unlocked while sending: a stack that is slow to read must not stall the reader.
            sending = true;
            guard.unlock();
            size_t sent = 0;
            while (sent < bytes.size()) {
                // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
                // closed peer into an error instead of a SIGPIPE that would end the process.
                const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                if (n < 0 && errno == EINTR)
                    continue;
                // The peer is gone or was shut down: the rest of this packet is dropped, and the
                // reader or the destructor closes the socket.
                if (n <= 0)
                    break;
                sent += static_cast<size_t>(n);
            }
            guard.lock();
            sending = false;
            changed.notify_all();
        }
    }
};

// The socket is listening when the constructor returns, so the stack can connect at once. An empty
// directory argument asks for a new temporary folder.
FakeController::FakeController(const std::string &directory) : state_(std::make_shared<State>())
{
    State &s = *state_;
    s.owner = this;
    s.directory = directory;
    if (s.directory.empty()) {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "azurn-hci-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern then holds the real folder name.
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make the fake controller's folder");
        s.directory = pattern;
        s.own_directory = true;
    }
    s.path = s.directory + "/hci.sock";
    sockaddr_un addr{};
    // The path and its terminating zero must fit in sun_path, hence >= rather than >.
    if (s.path.size() >= sizeof addr.sun_path)
        throw std::runtime_error("fake controller socket path too long: " + s.path);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, s.path.c_str(), s.path.size() + 1);
    // A socket file left at this path would make bind fail.
    unlink(s.path.c_str());
    s.listen_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s.listen_fd < 0 ||
        bind(s.listen_fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(s.listen_fd, 4) != 0 || pipe(s.wake) != 0)
        throw std::runtime_error("cannot listen at " + s.path);
    // The threads start last because they use the listening socket and the wake pipe without
    // checking them.
    s.reader = std::thread([&s] { s.read_loop(); });
    s.writer = std::thread([&s] { s.write_loop(); });
}

// The order matters: tell both threads to stop, wake them, join them, and only then close the
// descriptors they use.
FakeController::~FakeController()
{
    State &s = *state_;
    {
        std::lock_guard<std::mutex> guard(s.lock);
        s.stopping = true;
        // Shut, not closed: a send under way ends even when the stack no longer reads, and
        // the writer lets the socket go before it is closed.
        if (s.peer_fd >= 0)
            shutdown(s.peer_fd, SHUT_RDWR);
        s.changed.notify_all();
    }
    // The writer is woken by the condition variable, but the reader sleeps in poll and needs this
    // byte.
    const char byte = 0;
    (void)!write(s.wake[1], &byte, 1);
    s.reader.join();
    s.writer.join();
    s.drop_peer();
    close(s.listen_fd);
    close(s.wake[0]);
    close(s.wake[1]);
    unlink(s.path.c_str());
    // rmdir removes only an empty folder, so the socket file has to be unlinked first.
    if (s.own_directory)
        rmdir(s.directory.c_str());
}

// Needs no lock: the path does not change after construction.
const std::string &FakeController::path() const
{
    return state_->path;
}

// The path in the form of a line name, such as "unix:/tmp/azurn-hci-ab12cd/hci.sock".
std::string FakeController::line() const
{
    return "unix:" + state_->path;
}

// Returns true at once if a peer is already connected, and false when the time-out passes without
// one.
bool FakeController::wait_connected(std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->changed.wait_for(guard, timeout, [&] { return state_->peer_fd >= 0; });
}

// Replaces any earlier script for the opcode. Answers already queued are not affected.
void FakeController::script(uint16_t opcode, Script script)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->scripts[opcode] = std::move(script);
}

// Returns the opcode to the built-in answers; an opcode without a script is left as it is.
void FakeController::unscript(uint16_t opcode)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->scripts.erase(opcode);
}

void FakeController::set_manufacturer(uint16_t manufacturer)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->identity.manufacturer = manufacturer;
}

void FakeController::on_raw(std::function<void(FakeController &, const Bytes &)> handler)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->raw_handler = std::move(handler);
}

void FakeController::set_bd_addr(const std::array<uint8_t, 6> &address)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->identity.bd_addr = address;
}

void FakeController::seed_rand(uint64_t seed)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->identity.rand.seed(seed);
}

// Values are appended, so several calls line up in order rather than replacing each other.
void FakeController::choose_rand(const Bytes &eight)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->identity.chosen_rand.push_back(eight);
}

// Returns as soon as the packet is queued; the writer sends it after the delay, once a peer is
// connected.
void FakeController::inject(Bytes bytes, std::chrono::milliseconds delay)
{
    state_->queue(std::move(bytes), delay);
}

void FakeController::inject_unrecorded(Bytes bytes)
{
    state_->queue(std::move(bytes), {}, false);
}

// A delayed packet keeps this false until it has gone out. The sending flag covers a packet that
// has left the outbox but is not yet wholly in the socket. With no peer, an empty outbox is
// enough.
bool FakeController::all_read() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    // A stream socket's bytes in flight: those the peer has not read yet.
    int unread = 0;
    return state_->outbox.empty() && !state_->sending &&
           (state_->peer_fd < 0 || (ioctl(state_->peer_fd, SIOCOUTQ, &unread) == 0 && unread == 0));
}

void FakeController::inject_event(uint8_t code, const Bytes &params,
                                  std::chrono::milliseconds delay)
{
    inject(h4_event(code, params), delay);
}

void FakeController::inject_acl(uint16_t handle, const Bytes &data, std::chrono::milliseconds delay)
{
    inject(h4_acl(handle, data), delay);
}

void FakeController::inject_sco(uint16_t handle, const Bytes &data, std::chrono::milliseconds delay)
{
    inject(h4_sco(handle, data), delay);
}

void FakeController::inject_completed(uint16_t handle, uint16_t count,
                                      std::chrono::milliseconds delay)
{
    inject_event(kCompletedPackets, completed_params(handle, count), delay);
}

// Affects only packets read from now on; earlier ones need inject_completed.
void FakeController::complete_acl(uint16_t handle)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->completing.insert(handle);
}

void FakeController::stop_completing_acl(uint16_t handle)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    // Erasing through the iterator removes one request; erasing by value would remove all those
    // for the handle.
    const auto found = state_->completing.find(handle);
    if (found != state_->completing.end())
        state_->completing.erase(found);
}

// Sends a Command Complete whether or not such a command came, which suits handlers and late
// answers. The status has its own argument and must not be repeated in returns.
void FakeController::complete(uint16_t opcode, uint8_t status, const Bytes &returns,
                              uint8_t credits, std::chrono::milliseconds delay)
{
    inject_event(kCommandComplete, complete_params(opcode, credits, status, returns), delay);
}

void FakeController::command_status(uint16_t opcode, uint8_t status, uint8_t credits,
                                    std::chrono::milliseconds delay)
{
    inject_event(kCommandStatus, status_params(opcode, credits, status), delay);
}

// The observer sees both directions, called from the reader or the writer thread.
void FakeController::on_record(std::function<void(const HciRecord &)> observer)
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->observer = std::move(observer);
}

// Returns a copy, so the caller can walk it while traffic continues.
std::vector<HciRecord> FakeController::records() const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    return state_->records;
}

std::chrono::microseconds FakeController::now() const
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - state_->start);
}

std::vector<HciRecord> FakeController::records(size_t from) const
{
    std::lock_guard<std::mutex> guard(state_->lock);
    const auto &all = state_->records;
    // A start beyond the end is clamped: from = 5 with 3 records gives an empty list.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end()};
}

std::vector<uint16_t> FakeController::commands() const
{
    std::vector<uint16_t> out;
    for (const auto &r : records())
        if (r.kind == HciRecord::Kind::Command && r.dir == HciRecord::Dir::ToController)
            out.push_back(r.opcode);
    return out;
}

std::vector<HciCommand> FakeController::commands(uint16_t opcode) const
{
    std::vector<HciCommand> out;
    for (const auto &r : records())
        if (r.kind == HciRecord::Kind::Command && r.dir == HciRecord::Dir::ToController &&
            r.opcode == opcode)
            out.push_back({opcode, h4_params(r.bytes)});
    return out;
}

// Records already present count as well, so an old match returns at once; call clear_records first
// to wait for a new one. The match function runs under the lock and must not call this
// controller's locking methods.
bool FakeController::wait_record(const std::function<bool(const HciRecord &)> &match,
                                 std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard(state_->lock);
    return state_->changed.wait_for(guard, timeout, [&] {
        return std::any_of(state_->records.begin(), state_->records.end(), match);
    });
}

bool FakeController::wait_command(uint16_t opcode, std::chrono::milliseconds timeout) const
{
    return wait_record(
        [opcode](const HciRecord &r) {
            return r.kind == HciRecord::Kind::Command && r.dir == HciRecord::Dir::ToController &&
                   r.opcode == opcode;
        },
        timeout);
}

// Positions counted before this call no longer fit records(from).
void FakeController::clear_records()
{
    std::lock_guard<std::mutex> guard(state_->lock);
    state_->records.clear();
}

// Made on first use and never deleted, so its threads run until the process ends and the
// destructor does not run. The exit handler therefore removes the folder.
FakeController &process_controller()
{
    static FakeController *const fake = [] {
        auto *made = new FakeController;
        static const pid_t maker = getpid();
        // A case's process forked from the maker leaves the maker's folder.
        std::atexit([] {
            if (getpid() != maker)
                return;
            // With an error code, remove_all reports a file system failure there instead of
            // throwing during exit.
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::path(fake->path()).parent_path(), ignored);
        });
        return made;
    }();
    return *fake;
}

} // namespace azurn_testing
