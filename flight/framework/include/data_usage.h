// How a node uses a datum, and what a datum is.
#pragma once

#include "data_node.h"

#include <cstdint>

enum class DataUsage : int32_t { Internal = 0, Input = 1, Output = 2 };

enum class DataKind : int32_t { Var = 0, Config = 1 };

struct UsageRecord {
    Node node;
    DataUsage usage;
};

const char *toString(DataUsage usage);
const char *toString(DataKind kind);
