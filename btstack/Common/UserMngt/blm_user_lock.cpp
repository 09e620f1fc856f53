#include "blm_user_lock.h"

#include "ozl/sup_mutex.h"

namespace
{
sup_mutex lock;
bool made;
} // namespace

extern "C" {

// Every call runs under the stack's K7 mutex, the first one included.
void BLM_USER_Lock(void)
{
    if (!made) {
        sup_mutex_init(&lock, 1);
        made = true;
    }
    sup_mutex_lock(&lock);
}

void BLM_USER_Unlock(void)
{
    sup_mutex_unlock(&lock);
}
}
