/*
 * Two nine-entry lookup tables, where indexes other than 1, 2, 4 and 8 give 13.
 */
#include "var_base.h"

const uint32_t VarBase::UNSIGNED_TYPE_LOOKUP[9] = {13, 1, 3, 13, 5, 13, 13, 13, 7};
const uint32_t VarBase::SIGNED_TYPE_LOOKUP[9] = {13, 2, 4, 13, 6, 13, 13, 13, 8};
