// The link's buffers.
#include <stdlib.h>
#include <string.h>

#include "network.h"

namespace
{

/* id, frame type, sending wait ms, ack time-out ms, retries, cells, largest data, overwriting */
const QXNETWORK_IOBufferParam_t kReceived[] = {
    {10, QXNETWORK_FRAME_TYPE_DATA, 20, -1, -1, 1, 18, 1},           /* piloting */
    {11, QXNETWORK_FRAME_TYPE_DATA_WITH_ACK, 20, 500, 3, 20, 18, 0}, /* acknowledged commands */
    {12, QXNETWORK_FRAME_TYPE_DATA_WITH_ACK, 1, 100, -1, 1, 18, 0},  /* high priority */
};
const QXNETWORK_IOBufferParam_t kSent[] = {
    {15, QXNETWORK_FRAME_TYPE_DATA, 20, 500, 3, 20, 18, 0},           /* frequent states */
    {14, QXNETWORK_FRAME_TYPE_DATA_WITH_ACK, 20, 500, 3, 128, 18, 0}, /* states and events */
};

template <size_t N>
QXNETWORK_IOBufferParam_t *copy(const QXNETWORK_IOBufferParam_t (&table)[N], int32_t *count)
{
    auto *params = static_cast<QXNETWORK_IOBufferParam_t *>(malloc(sizeof(table)));
    if (count != nullptr)
        *count = params != nullptr ? static_cast<int32_t>(N) : -1;
    if (params != nullptr)
        memcpy(params, table, sizeof(table));
    return params;
}

} // namespace

extern "C" {

QXNETWORK_IOBufferParam_t *NETWORK_GetInputBufferParams(int32_t *count)
{
    return copy(kReceived, count);
}

QXNETWORK_IOBufferParam_t *NETWORK_GetOutputBufferParams(int32_t *count)
{
    return copy(kSent, count);
}

} // extern "C"
