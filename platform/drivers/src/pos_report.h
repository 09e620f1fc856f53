// Reports of failing system calls under the platform tag "POS", with the call's own text.
#pragma once

#include "ozl/ozl_assert.h"
#include "ozl/ozl_log_dyn.h"

#define POS_REPORT(call_text, err) POS_REPORT_IN(__func__, call_text, err)

// The same from a helper, in the name of the operation that called it.
#define POS_REPORT_IN(function, call_text, err)                                                    \
    do {                                                                                           \
        if (ozl_log_dyn_level_POS >= 1)                                                            \
            ozl_report("POS", __FILE__, __LINE__, (function), (call_text), (err));                 \
    } while (0)
