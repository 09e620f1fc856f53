/*
 * Puts the identity record back to undecided under the lock idy_init takes, withdrawing the
 * initialised flag before it clears the ids.
 */
#include "identity_testing.h"

#include "identity_record.h"

namespace iddy_testing
{

void forget_identity()
{
    iddy_identity::Record &identity = iddy_identity::record;
    pthread_mutex_lock(&identity.lock);
    __atomic_store_n(&identity.initialised, false, __ATOMIC_RELEASE);
    __atomic_store_n(&identity.hardware, 0, __ATOMIC_RELEASE);
    identity.nexatype = 0;
    pthread_mutex_unlock(&identity.lock);
}

} // namespace iddy_testing
