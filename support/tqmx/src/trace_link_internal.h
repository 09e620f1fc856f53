/* What the parts of the trace link share inside the library. */
#ifndef TQMX_TRACE_LINK_INTERNAL_H
#define TQMX_TRACE_LINK_INTERNAL_H

#include <stdint.h>

#include "ozl/sup_mutex.h"

namespace tqmx
{

// The send and receive locks (error-checking), set up on first use.
sup_mutex &tx_mutex();
sup_mutex &rx_mutex();

// The UART task callback that finds host frames in the byte stream.
void receive_assembler(int uart_id, uint8_t *bytes, uint32_t count);

// How many of the first n bytes one frame may carry so that the end pair 0xE5 0xF6 never lies
// inside its data: up to and including the 0xE5 of the first pair.
uint32_t cut_before_end_pair(const uint8_t *data, uint32_t n);

} // namespace tqmx

#endif
