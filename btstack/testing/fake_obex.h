// What the OBEX engine's recording transports answer and what they were handed.
#pragma once

#include "bto_transport.h"
#include "h4_frames.h"
#include "scoped_record.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace azurn_testing
{

struct ObexFakes {
    // Bytes handed to BtO_RFCOMM_Send and BtO_L2CAP_Send, in order.
    std::vector<Bytes> sent;
    // Lengths asked of BtR_API_AllocBuffer.
    std::vector<uint32_t> allocated;
    uint32_t sendResult = 1;
    uint32_t registerResult = 1;
    uint32_t securityResult = 1;
    uint16_t pdu = 672;
    uint32_t footer = 1;
};

// The OBEX transports replaced, while it lives, by ones that record each call by name (and the
// sends' bytes in ObexFakes::sent) and answer from the fakes' state.
class RecordingObexTransports
{
  public:
    RecordingObexTransports();

  private:
    ScopedRecord<BTO_TRANSPORT> rfcomm_, l2cap_;
};

// The fakes' state, under obex_fakes_lock() while the workers run.
ObexFakes &obex_fakes();
std::mutex &obex_fakes_lock();
void obex_fakes_reset();

} // namespace azurn_testing
