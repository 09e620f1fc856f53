// A scripted fake Bluetooth controller: an H4 peer on a UNIX stream socket, which the stack
// reaches through the platform's "unix:<path>" serial line. It answers each command by the
// script of its opcode, records both directions with time stamps, and injects whatever a test
// wants the stack to receive.
//
// Without a script, the standard commands the stack sends get Command Complete (status 0, one
// credit) with plausible returns (see set_manufacturer and friends); LE Start Encryption and
// LE Long Term Key Request Reply are followed by Encryption Change (on); any other opcode gets
// Command Status 0x01 (unknown command), as a standard controller answers.
#pragma once

#include "h4_frames.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace azurn_testing
{

class FakeController;

struct HciCommand {
    uint16_t opcode;
    Bytes params;
};

// How a command is answered.
struct Script {
    enum class Kind { Complete, Status, Silent, Handler };
    Kind kind = Kind::Complete;
    uint8_t status = 0;
    uint8_t credits = 1;
    Bytes returns;        // Complete: the return parameters after the status byte
    bool failure = false; // Complete: the status alone, with the handle or address echoed
    std::chrono::milliseconds delay{0};
    std::function<void(FakeController &, const HciCommand &)> handler;

    // Command Complete with these returns.
    static Script complete(Bytes returns = {});
    // Command Status with that status.
    static Script command_status(uint8_t status = 0);
    // Command Complete carrying only a failing status (and the handle or address the opcode
    // echoes).
    static Script fail(uint8_t status);
    // No answer at all.
    static Script silence();
    // The handler answers (it may inject any packets, or none).
    static Script handle(std::function<void(FakeController &, const HciCommand &)> handler);

    Script with_status(uint8_t s) const;
    Script with_credits(uint8_t n) const;
    Script after(std::chrono::milliseconds d) const;
};

// One record of the traffic.
struct HciRecord {
    enum class Dir { ToController, FromController };
    enum class Kind { Command, Acl, Sco, Event, Raw };
    std::chrono::microseconds at; // since the fake was made
    Dir dir;
    Kind kind;
    Bytes bytes;         // the whole packet with its type byte, or the raw bytes
    uint16_t opcode = 0; // commands
};

class FakeController
{
  public:
    // Listens at "<directory>/hci.sock" (a fresh temporary directory by default, removed
    // with the fake). The path must stay under 108 bytes.
    explicit FakeController(const std::string &directory = {});
    ~FakeController();
    FakeController(const FakeController &) = delete;
    FakeController &operator=(const FakeController &) = delete;

    const std::string &path() const;
    // The device name the stack opens: "unix:<path>".
    std::string line() const;
    // Waits until the stack's line has connected.
    bool wait_connected(std::chrono::milliseconds timeout) const;

    // Scripts.
    void script(uint16_t opcode, Script script);
    // Back to the default answer.
    void unscript(uint16_t opcode);
    void set_manufacturer(uint16_t manufacturer);
    // Called with each stretch of bytes that starts no packet (vendor boot protocols).
    void on_raw(std::function<void(FakeController &, const Bytes &)> handler);
    void set_bd_addr(const std::array<uint8_t, 6> &address);
    void seed_rand(uint64_t seed);
    // The next LE Rand answers these 8 bytes (in the order of the calls), before the seeded
    // generator's.
    void choose_rand(const Bytes &eight);

    // Injection, at once or after a delay; bytes sent as given (garbage and truncated packets
    // included), all in the order of their due times, then of the calls.
    void inject(Bytes bytes, std::chrono::milliseconds delay = {});
    // Bytes sent at once that the record leaves out: a bench's own probes of the line.
    void inject_unrecorded(Bytes bytes);
    // Whether the stack has read every byte injected so far: none is due, being sent or
    // unread on the line.
    bool all_read() const;
    void inject_event(uint8_t code, const Bytes &params, std::chrono::milliseconds delay = {});
    void inject_acl(uint16_t handle, const Bytes &data, std::chrono::milliseconds delay = {});
    void inject_sco(uint16_t handle, const Bytes &data, std::chrono::milliseconds delay = {});
    // Number Of Completed Packets for one handle.
    void inject_completed(uint16_t handle, uint16_t count, std::chrono::milliseconds delay = {});
    // From now on the ACL packets the stack sends on handle are reported sent as they arrive,
    // as a controller gives its buffers back while it transmits: one Number Of Completed
    // Packets for those of each read from the line, whoever looks at the record. Each call is
    // ended by one stop_completing_acl; the fake completes while any is in force.
    void complete_acl(uint16_t handle);
    void stop_completing_acl(uint16_t handle);
    void complete(uint16_t opcode, uint8_t status, const Bytes &returns = {}, uint8_t credits = 1,
                  std::chrono::milliseconds delay = {});
    void command_status(uint16_t opcode, uint8_t status, uint8_t credits = 1,
                        std::chrono::milliseconds delay = {});

    // Called with each record as it is made, on the fake's threads and under its lock (it must
    // not call the fake); none when null.
    void on_record(std::function<void(const HciRecord &)> observer);
    // The record.
    std::vector<HciRecord> records() const;
    // Now, on the clock of the records' times.
    std::chrono::microseconds now() const;
    // The record from its entry number from on (none when it holds no more).
    std::vector<HciRecord> records(size_t from) const;
    // The opcodes received, in order.
    std::vector<uint16_t> commands() const;
    // The commands received with that opcode, in order.
    std::vector<HciCommand> commands(uint16_t opcode) const;
    // Waits for a command of that opcode (counting those already received).
    bool wait_command(uint16_t opcode, std::chrono::milliseconds timeout) const;
    // Waits until a record matches.
    bool wait_record(const std::function<bool(const HciRecord &)> &match,
                     std::chrono::milliseconds timeout) const;
    void clear_records();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

// One fake for the whole process, made at the first call and never destroyed: each case's stack
// opens its line on it, and the fake's threads may still answer while the process exits. Its
// folder goes when the process that made it exits.
FakeController &process_controller();

// The manufacturer the fake reports by default: no vendor driver claims it.
constexpr uint16_t kFakeManufacturer = 0x0002;

} // namespace azurn_testing
