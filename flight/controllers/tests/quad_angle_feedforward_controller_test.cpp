/*
 * Checks two steps that change one angular acceleration command in place: one adds the trajectory
 * term on three axes, the other subtracts the aerodynamic torque from roll and pitch.
 */
#include "quad_angle_feedforward_controller.h"

#include "block_test_fixture.h"

#include <gtest/gtest.h>

namespace
{

using Eigen::Vector3f;

class AngleFeedforwardTest : public BlockTest
{
  protected:
    Vector3f &command() { return datum<Vector3f>("controllerAngularAccelerationRef"); }

    Nimbral::QuadAngleFeedforwardController block{store,
                                                  blockNode("QuadAngleFeedforwardController")};
};

TEST_F(AngleFeedforwardTest, TheTrajectoryIsAddedAndTheRollPitchTorqueTakenAway)
{
    command() = {10.0f, 20.0f, 30.0f};
    block.addTrajectoryFeedforward();
    block.compensateAerodynamicTorque();
    EXPECT_EQ(command(), Vector3f(10.0f, 20.0f, 30.0f));

    // Roll becomes 10 - 1 = 9 and pitch 20 - 2 = 18, while the yaw torque of 3 has no effect; the
    // trajectory term then changes yaw too.
    datum<Vector3f>("estimatorAerodynamicTorque") = {1.0f, 2.0f, 3.0f};
    datum<Vector3f>("controllerAngularAccTrajectoryRef") = {0.5f, -0.5f, 0.25f};
    block.compensateAerodynamicTorque();
    EXPECT_EQ(command(), Vector3f(9.0f, 18.0f, 30.0f));
    block.addTrajectoryFeedforward();
    EXPECT_EQ(command(), Vector3f(9.5f, 17.5f, 30.25f));
}

} // namespace
