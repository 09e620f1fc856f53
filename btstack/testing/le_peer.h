// A scripted LE peer on the fake controller: it cuts L2CAP PDUs into ACL packets of a chosen
// size and packet-boundary flags towards the stack, and reassembles what the stack sent from
// the fake's record, checking flags and lengths. Its framing follows the Core L2CAP tables and
// shares no code with the stack.
#pragma once

#include "fake_controller.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace azurn_testing
{

class ScriptedLePeer
{
  public:
    ScriptedLePeer(FakeController &fake, uint16_t handle) : fake_(fake), handle_(handle) {}

    // The basic header and payload in ACL packets of at most size bytes: the first with flag
    // first, the others with next.
    void send(uint16_t cid, const Bytes &payload, size_t size, uint8_t first = 2,
              uint8_t next = 1) const;

    // One PDU the stack sent on the peer's handle: its CID, payload, and the flag and length
    // of each ACL packet that carried it.
    struct Pdu {
        uint16_t cid;
        Bytes payload;
        std::vector<uint8_t> flags;
        std::vector<size_t> sizes;
    };
    // The stack's PDUs so far, in order; faults of framing go to errors.
    std::vector<Pdu> received(std::vector<std::string> *errors = nullptr) const;

    // The reassembly of those PDUs, fed one record at a time.
    class Reassembly
    {
      public:
        explicit Reassembly(uint16_t handle) : handle_(handle) {}
        // A PDU completed by the record goes to done; faults of framing go to errors. True
        // when the record is an ACL packet the stack sent on the handle.
        bool feed(const HciRecord &record, std::vector<Pdu> &done,
                  std::vector<std::string> *errors);

      private:
        uint16_t handle_;
        Bytes partial_; // header and payload gathered so far
        Pdu current_{};
    };
    // Waits until n whole PDUs were sent.
    bool wait_pdus(size_t n, std::chrono::milliseconds timeout) const;

  private:
    FakeController &fake_;
    uint16_t handle_;
};

// The commands of a signalling frame (Core L2CAP): each its code, identifier and data; a
// command the frame's end cuts short keeps the bytes it has.
struct SignalCommand {
    uint8_t code = 0;
    uint8_t id = 0;
    Bytes data;
};
std::vector<SignalCommand> signal_commands(const Bytes &frame);

// The LE signalling codec (Core L2CAP LE signalling): a command's code, identifier and its
// 16-bit data fields, little-endian.
struct LeSignal {
    uint8_t code = 0;
    uint8_t id = 0;
    std::vector<uint16_t> fields;
    bool operator==(const LeSignal &) const = default;
};
Bytes encode_le_signal(const LeSignal &command);
// Read back; error says what did not fit (a length field that differs from the bytes, an odd
// data length).
LeSignal decode_le_signal(const Bytes &bytes, std::string *error = nullptr);

// The peer as a standard central: it brings the link up with LE Connection Complete (the
// stack peripheral), sends ATT requests in ACL packets of its size, and runs the GATT discovery
// procedures. While it lives, the controller gives its buffers back as the stack's packets on
// the handle arrive, whether or not the test looks.
class ScriptedLeCentral
{
  public:
    ScriptedLeCentral(FakeController &fake, uint16_t handle, const uint8_t (&address)[6],
                      size_t aclSize = 27)
        : fake_(fake), peer_(fake, handle), handle_(handle), aclSize_(aclSize)
    {
        for (int i = 0; i < 6; ++i)
            address_[i] = address[i];
        fake_.complete_acl(handle_);
    }
    ~ScriptedLeCentral() { fake_.stop_completing_acl(handle_); }
    ScriptedLeCentral(const ScriptedLeCentral &) = delete;
    ScriptedLeCentral &operator=(const ScriptedLeCentral &) = delete;

    // LE Connection Complete: the peer central, its public address, interval 24, latency 0,
    // supervision timeout 400.
    void connect() const;
    // ATT PDUs the stack sent since the last look.
    std::vector<Bytes> att_received();
    // One request and the stack's one answer (empty when none came). Notifications,
    // indications and the stack's own requests that come meanwhile are no answer: the next
    // att_received gives them.
    Bytes request(const Bytes &pdu);
    void command(const Bytes &pdu) const;

    struct Service {
        uint16_t start, end;
        Bytes uuid;
    };
    struct Characteristic {
        uint16_t declaration, value;
        uint8_t properties;
        Bytes uuid;
    };
    struct Descriptor {
        uint16_t handle;
        Bytes uuid;
    };
    std::vector<Service> discover_services();
    std::vector<Characteristic> discover_characteristics(uint16_t start, uint16_t end);
    std::vector<Descriptor> discover_descriptors(uint16_t start, uint16_t end);

    const ScriptedLePeer &peer() const { return peer_; }

  private:
    FakeController &fake_;
    ScriptedLePeer peer_;
    uint16_t handle_;
    size_t aclSize_;
    uint8_t address_[6] = {};
    // What the stack sent, taken from the fake's record as it grows: a long link's record is
    // read once, not again at every look.
    size_t recordsRead_ = 0;
    ScriptedLePeer::Reassembly reassembly_{handle_};
    std::vector<Bytes> held_; // notifications and indications that came during a request
};

// One report of an HCI LE Advertising Report event, and the event of several: the Core's
// layout, the fields as arrays (types, address types, addresses, data lengths, data, RSSIs).
// dataLength is the length field sent (-1: the data's own).
struct AdvertisingReport {
    uint8_t type = 0;
    uint8_t addressType = 0;
    uint8_t address[6] = {};
    Bytes data;
    int8_t rssi = -60;
    int dataLength = -1;
};
Bytes advertising_report_event(const std::vector<AdvertisingReport> &reports);
// One AD structure: its length, type and value.
Bytes ad_structure(uint8_t type, const Bytes &value);

// The layers started in the order of the user manager's start sequence, as far as they exist
// (ATT, the GATT server, service module, tools and client, L2CAP), after each start of the stack:
// its exit destroys them.
void start_le_host();
// The stack over the fake controller (receiving, HCI ready, no link) with the LE host started:
// the line's id, as start_stack_link gives it.
int start_le_stack(FakeController &fake);
// The object store opened on the stack's root folder emptied, and no settings in memory: what a
// case stored is not the next case's. True when the store is ready.
bool open_empty_store();
// start_le_stack, then the object store opened empty, the layers up, the controller's answers
// reaching HCI, Disconnect answered with Command Status 0, the user manager's record registered
// and the LE users, GAP and Security Manager initialised as the user manager's start leaves
// them: true when all went well.
bool start_le_users(FakeController &fake);
// An LE link to address on handle, as HCI brings one up; its HCI connection index.
uint16_t le_link_up(const uint8_t *address, uint16_t handle);
// The controller's buffers: BR/EDR packets of 100 bytes, LE packets of leLength (0: LE shares
// the BR/EDR buffers), counts as given; the links' shares follow.
void controller_buffers(uint16_t bredr, uint16_t le, uint16_t leLength = 27);
// The controller reports count packets of the handle completed.
void completed_packets(uint16_t handle, uint8_t count);
// Waits until the controller got every command the stack sent before the call: HCI sends its
// commands in order, and a last one, whose result the LE host ignores, has arrived. False
// when it did not within the usual wait.
bool commands_delivered(const FakeController &fake);

} // namespace azurn_testing
