// The free nodes of the stack's four global buffer pools: a scenario that ends with as many
// as it began with left no buffer out.
#pragma once

#include "btk_buf.h"

#include <cstdint>
#include <initializer_list>

namespace azurn_testing
{

inline uint32_t free_buffer_nodes()
{
    uint32_t free = 0;
    for (const BLM_POOL *pool :
         {&BtKPoolBufTiny, &BtKPoolBufSmall, &BtKPoolBufMedium, &BtKPoolBufLarge})
        free += blm_pool_counter(pool->p_free);
    return free;
}

} // namespace azurn_testing
