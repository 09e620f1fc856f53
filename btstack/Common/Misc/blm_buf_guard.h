/* The guard-word check of the buffer operations: a damaged guard after a pooled node is
 * reported, and the operation goes on. */
#pragma once

#include "azurn_assert.h"
#include "blm_buf.h"

inline void blm_buf_check_guard(BLM_BUF *b, const char *function, int line, const char *text)
{
    if (b == nullptr || b->b_node.pn_pool == nullptr || BLM_Pool_GetPaddingSize(&b->b_node) == 0)
        return;
    if (BLM_Pool_GetPaddingValue(&b->b_node) != BLM_POOL_CORRUPTCHECKPADDING_VALUE)
        azurn_soft_assert(0, function, line, text);
}

#define BLM_BUF_CHECK_GUARD(var)                                                                   \
    blm_buf_check_guard((var), __func__, __LINE__,                                                 \
                        "BLM_POOL_CORRUPTCHECKPADDING_VALUE == "                                   \
                        "BLM_Pool_GetPaddingValue((BLM_PNODE*)" #var ")")
