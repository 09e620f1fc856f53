/*
 * Gives the states one access point to the blocks of the three managers. A StateBlocks only
 * gathers references, and a single pointer shared by the whole process publishes it.
 */
#include "state_blocks.h"

namespace Mirel
{

namespace
{

// Null until setStateBlocks() is called, so callers test the result of stateBlocks(). The pointer
// does not own its target.
StateBlocks *handedOver = nullptr;

} // namespace

// Nothing is copied: the managers' blocks must outlive this object.
StateBlocks::StateBlocks(ControllerBlocks &controllers, EstimatorBlocks &estimators,
                         HelperBlocks &helpers)
    : angleInput(controllers.angleInput), angleRef(controllers.angleRef),
      quaternionLoop(controllers.quaternionLoop), mixRPM(controllers.mixRPM),
      angleFeedforward(controllers.angleFeedforward), speedLoop(controllers.speedLoop),
      positionLoop(controllers.positionLoop), demoTrajectory(controllers.demoTrajectory),
      demoAnimation(controllers.demoAnimation), heightRef(controllers.heightRef),
      heightLoop(controllers.heightLoop), pwm(controllers.pwm),
      eventDetection(controllers.eventDetection), aquilo(controllers.aquilo),
      aquiloMix(controllers.aquiloMix), angles(estimators.angles),
      verticalModel(estimators.verticalModel), brushMotorModel(estimators.brushMotorModel),
      estimators(estimators), sharedEventDetection(helpers.sharedEventDetection), helpers(helpers)
{
}

StateBlocks *stateBlocks()
{
    return handedOver;
}

void setStateBlocks(StateBlocks *blocks)
{
    handedOver = blocks;
}

} // namespace Mirel
