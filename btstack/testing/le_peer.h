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
    void send(uint16_t cid, const Bytes &payload, size_t size, uint8_t first = 2, uint8_t next = 1) const;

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
    // Waits until n whole PDUs were sent.
    bool wait_pdus(size_t n, std::chrono::milliseconds timeout) const;

  private:
    FakeController &fake_;
    uint16_t handle_;
};

// The layers started in the order of the user manager's start sequence, as far as they exist
// (ATT and L2CAP so far); once per process.
void start_le_host();
// The stack over the fake controller (receiving, HCI ready, no link) with the LE host started:
// the line's id, as start_stack_link gives it.
int start_le_stack(FakeController &fake);
// An LE link to address on handle, as HCI brings one up; its HCI connection index.
uint16_t le_link_up(const uint8_t *address, uint16_t handle);
// The controller's buffers: BR/EDR packets of 100 bytes, LE packets of leLength (0: LE shares
// the BR/EDR buffers), counts as given; the links' shares follow.
void controller_buffers(uint16_t bredr, uint16_t le, uint16_t leLength = 27);
// The controller reports count packets of the handle completed.
void completed_packets(uint16_t handle, uint8_t count);

} // namespace azurn_testing
