#include "state_fixture.h"

namespace
{

using namespace Mirel;
using namespace Mirel::controller;

class TakeoffStatesTest : public StateTest
{
};

TEST_F(TakeoffStatesTest, TakeoffGroundTracesItsChain)
{
    EXPECT_EQ(traceOf([&] { controller->takeoffGround.onEnter(); }),
              (Trace{"VerticalModelEstimator::reset", "QuadAngleInputController::resetForTakeoff"}));
}

} // namespace
