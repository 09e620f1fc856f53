/*
 * Defines the static registry pointer, null until other code sets it.
 */
#include "common_bbox.h"

Registry *Generic::CommonBbox::sThis = nullptr;
