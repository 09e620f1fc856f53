// The heap through a hover: the engine steps allocate nothing once started.
#include "closed_loop.h"
#include "control_events.h"

namespace
{

TEST_F(ClosedLoop, HoverStepsAllocateNothingAfterStartUp)
{
    start();
    ASSERT_TRUE(takeOffAndHover());
    fly(1.0);
    countAllocations = true;
    fly(10.0);
    EXPECT_EQ(mostStepAllocations, 0);
    EXPECT_EQ(state(), Mirel::STATE_HOVERING);
}

} // namespace
