/*
 * Joins the block sets of the three managers into one object, built at the first call and shared
 * by all callers.
 */
#include "controller_manager_impl.h"
#include "estimator_manager_impl.h"
#include "helper_manager_impl.h"
#include "singleton.h"
#include "state_blocks.h"

namespace Mirel
{

StateBlocks *managerBlocks()
{
    // Building this gets the three managers, so a manager's constructor must not call it: that
    // would re-enter a static still being initialised. The managers are complete first and so are
    // destroyed after it, which keeps the blocks it was given alive.
    static StateBlocks blocks(*Singleton<ControllerManagerImpl>::get()->blocks,
                              *Singleton<EstimatorManagerImpl>::get()->blocks,
                              *Singleton<HelperManagerImpl>::get()->blocks);
    return &blocks;
}

} // namespace Mirel
