// The engine's common telemetry registry (un-named), set when the engine is built.
#pragma once

#include "registry.h"

namespace Generic
{

struct CommonBbox {
    static Registry *sThis;
};

} // namespace Generic
