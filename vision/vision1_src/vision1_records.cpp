/*
 * Defines the tracker engine's shared globals and their start values.
 */
#include "vision1_src/vision1_records.h"

int32_t translation_method = 6;
float used_focal = 1.0f;
uint8_t block_tracking_ready = 1;
