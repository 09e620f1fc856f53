// The controller manager: event detection, the control state machine and the motor output.
// Built, with its blocks and states, by the managers library; the engine manager calls only
// start, stop, compute and setCallback.
#pragma once

#include "control_events.h"
#include "control_states.h"
#include "notification_callback.h"

#include <cstdint>
#include <memory>

namespace Mirel
{

struct ControllerBlocks;

class ControllerManagerImpl
{
  public:
    // Builds the controller blocks, which bind their data in the data store, the 22 states and
    // the transition table. The machine is not started.
    ControllerManagerImpl();
    virtual ~ControllerManagerImpl();
    ControllerManagerImpl(const ControllerManagerImpl &) = delete;
    ControllerManagerImpl &operator=(const ControllerManagerImpl &) = delete;

    void start();
    void stop();
    // One step on the control thread.
    void compute();
    void setCallback(void *context, ManagerCallback callback);
    // Any thread; consumed at the next step's pass.
    void postEvent(controller::eControlEvents event);
    void notify(uint32_t code, const void *payload, int32_t size) const;

    // A defective IMU turned into an emergency, a battery alert and a fly-away into landing
    // requests.
    void checkRequests();
    void checkImu();
    // The four PWM values into the step's HAL command.
    void writeMotorCommands();

    ControlFsm fsm;
    // The controllers, built before the states, over the engine's data store
    // (controller_blocks.h).
    std::unique_ptr<ControllerBlocks> blocks;
    NotificationCallback callback;
    // Set once a battery landing request was consumed by a state; cleared with the alert.
    bool batteryLandingLatch = false;
    // Set while the IMU defect in the samples has been notified.
    bool imuDefectReported = false;

    ControlStateInit init;
    ControlStateEmergency emergency;
    ControlStateFlip flip;
    ControlStateFlying flying;
    ControlStateGoToFix goToFix;
    ControlStateHovering hovering;
    ControlStateHoveringRescue hoveringRescue;
    ControlStateDemoMagicCarpet demoMagicCarpet;
    ControlStateLanded landed;
    ControlStateLanding landing;
    ControlStateEmergencyLanding emergencyLanding;
    ControlStateTakeoff takeoff;
    ControlStateTakeoffGround takeoffGround;
    ControlStateWaitMotorBraking waitMotorBraking;
    ControlStateWaitThrownTakeoff waitThrownTakeoff;
    ControlStateRolling rolling;
    ControlStateEmergencyTimer emergencyTimer;
    ControlStateCEMFake cemFake;
    ControlStateDisconnection disconnection;
    ControlStateAquiloFlatPosition aquiloFlatPosition;
    ControlStateAquiloTilt aquiloTilt;
    ControlStateAquiloSailing aquiloSailing;

  private:
    void addTransitions();
};

} // namespace Mirel
