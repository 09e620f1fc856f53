// The flight program's buffer tables, for the link's tests and its fuzz target: received 10
// (piloting), 11 (acknowledged commands), 12 (high priority); sent 15 and 14.
#pragma once

#include "qxnetwork/qxnetwork.h"

namespace qxnetwork_testing
{

inline const QXNETWORK_IOBufferParam_t kInputs[] = {
    {10, 2, 20, -1, -1, 1, 18, 1},
    {11, 4, 20, 500, 3, 20, 18, 0},
    {12, 4, 1, 100, -1, 1, 18, 0},
};
inline const QXNETWORK_IOBufferParam_t kOutputs[] = {
    {15, 2, 20, 500, 3, 20, 18, 0},
    {14, 4, 20, 500, 3, 128, 18, 0},
};

} // namespace qxnetwork_testing
