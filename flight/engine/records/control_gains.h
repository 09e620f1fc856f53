// A gains record that the engine stores and publishes; nothing reads it.
#pragma once

#include "data_type_traits.h"

struct ControlGains {
    float proportional;
    float integral;
    float derivative;
};

NIMBRAL_DATA_TYPE(ControlGains, ControlGains);
