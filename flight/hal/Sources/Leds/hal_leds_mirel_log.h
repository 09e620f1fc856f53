/* The log module of the status LEDs and the headlights. */
#pragma once

#include "qlog/qlog.h"

QLOG_COOKIE_DECLARE(HAL_leds_mirel);

#define LEDS_LOG(priority, ...) qlog_log((priority), &__qlog_cookie_HAL_leds_mirel, __VA_ARGS__)
