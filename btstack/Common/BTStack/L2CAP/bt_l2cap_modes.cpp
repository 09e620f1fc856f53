// The mode records and their mutexes, made once for the life of the process.
#include "bt_l2cap_modes.h"

extern "C" {
BTL_ERTR BtLERTR;
BTL_LECBFC BtLLECBFC[BTL_LECBFC_RECORDS];
}

namespace
{
bool ertr_made;
bool lecbfc_made;
} // namespace

extern "C" {

void BtL_ERTR_Init(void)
{
    if (ertr_made)
        return;
    sup_mutex_init(&BtLERTR.mutex, 1);
    ertr_made = true;
}

void BtL_LECBFC_Init(void)
{
    if (lecbfc_made)
        return;
    for (BTL_LECBFC &r : BtLLECBFC)
        sup_mutex_init(&r.mutex, 1);
    lecbfc_made = true;
}

} // extern "C"
