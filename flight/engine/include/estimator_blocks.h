// The estimators the estimator manager owns, built in this order over the engine's data store,
// and the node every manager gives its blocks.
#pragma once

#include "aerodynamic_torque_estimator.h"
#include "angles_estimator.h"
#include "battery_voltage_estimator.h"
#include "brush_motor_model_estimator.h"
#include "heading_estimator.h"
#include "height_estimator.h"
#include "quad_velocities_estimator.h"
#include "vertical_model_estimator.h"

namespace Mirel
{

// Builds the node that identifies a block in the data store, and groups the estimators that use
// it. Controllers, helpers and estimators all go through blockNode, so their nodes differ only in
// name. EstimatorBlocks then passes one store to every estimator, which is how they come to share
// data without referring to one another.
inline Node blockNode(const char *name)
{
    // Role and link type are fixed here, so changing either affects the blocks of all three
    // managers. Callers pass string literals, which live as long as the program, so the pointer
    // stays valid.
    return {name, NodeRole::Internal, LinkType::Synchronous};
}

struct EstimatorBlocks {
    explicit EstimatorBlocks(DataManager &store)
        : angles(store, blockNode("AnglesEstimator")),
          battery(store, blockNode("BatteryVoltageEstimator")),
          heading(store, blockNode("HeadingEstimator")),
          height(store, blockNode("HeightEstimator")),
          velocities(store, blockNode("QuadVelocitiesEstimator")),
          verticalModel(store, blockNode("VerticalModelEstimator")),
          brushMotorModel(store, blockNode("BrushMotorModelEstimator")),
          aerodynamicTorque(store, blockNode("AerodynamicTorqueEstimator"))
    {
    }

    // Declaration order, not the initialiser list, decides which estimator is built first.
    Nimbral::AnglesEstimator angles;
    Nimbral::BatteryVoltageEstimator battery;
    Nimbral::HeadingEstimator heading;
    Nimbral::HeightEstimator height;
    Nimbral::QuadVelocitiesEstimator velocities;
    Nimbral::VerticalModelEstimator verticalModel;
    Nimbral::BrushMotorModelEstimator brushMotorModel;
    Nimbral::AerodynamicTorqueEstimator aerodynamicTorque;
};

} // namespace Mirel
