// Reports of failing calls whose text is not the code's own expression.
#pragma once

#include "ozl/ozl_assert.h"

#include <cerrno>

// Reports the call text with the current errno under "POS" and keeps errno.
#define POS_REPORT_ERRNO(call_text)                                                                \
    do {                                                                                           \
        if (ozl_log_dyn_level_POS >= 1)                                                            \
            ozl_report("POS", __FILE__, __LINE__, __func__, (call_text), errno);                   \
    } while (0)

// A contract check with the text the platform has always printed for it.
#define POS_ASSERT_TEXT(cond, text)                                                                \
    ((cond) ? (void)0 : ozl_assert((text), __FILE__, __LINE__, __func__))
