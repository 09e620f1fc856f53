// The free nodes of the stack's four global buffer pools: a scenario that ends with as many
// as it began with left no buffer out.
#pragma once

#include "btk_buf.h"

#include <cstdint>

namespace azurn_testing
{

inline uint32_t free_buffer_nodes()
{
    return BtKPoolBufTiny.p_free + BtKPoolBufSmall.p_free + BtKPoolBufMedium.p_free + BtKPoolBufLarge.p_free;
}

} // namespace azurn_testing
