// The fake controller's CSR personality: manufacturer 10; the vendor command 0xFC00 answered
// by a vendor event (0xFF) on the BCCMD channel with a GETRESP that echoes the request, never
// by a Command Complete; deaf to HCI Reset until the raw fast H4 synchronisation arrives
// (answered by a Command Status with opcode 0); silent after the warm reset until the test
// says the controller has restarted.
#pragma once

#include "fake_controller.h"

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace azurn_testing
{

// One BCCMD or HQ message as the stack sent it (the parameters of 0xFC00).
struct Bccmd {
    uint8_t channel = 0;
    uint16_t type = 0;
    uint16_t words = 0; // the length field
    uint16_t sequence = 0;
    uint16_t varId = 0;
    uint16_t status = 0;
    std::vector<uint16_t> payload; // as many as the length field announces
    size_t bytes = 0;              // after the channel byte
};

Bccmd decode_bccmd(const Bytes &params);
// A message of the controller on a channel: the header fields and the payload words.
Bytes bccmd_event(uint8_t channel, uint16_t type, uint16_t sequence, uint16_t varId,
                  uint16_t status, const std::vector<uint16_t> &payload);

struct CsrOptions {
    uint16_t build = 0x2031; // A08
    std::array<uint16_t, 4> lmpFeatures{0xFFFE, 0x8FFE, 0xD8FF, 0x5B87};
    // Answers HCI Reset at once: a controller already in H4 with its patch.
    bool inH4 = false;
};

class FakeCsr
{
  public:
    explicit FakeCsr(FakeController &fake, CsrOptions options = {});
    // The status of the GETRESP for a variable (0 by default).
    void set_status(uint16_t varId, uint16_t status);
    // The controller is back after its warm reset: a NOP Command Complete gives the credit
    // back, then its restart signal on channel 0.
    void restarted();
    // The BCCMD and HQ messages received, in order.
    std::vector<Bccmd> messages() const;

  private:
    struct State;
    std::shared_ptr<State> state_;
    FakeController &fake_;
};

} // namespace azurn_testing
