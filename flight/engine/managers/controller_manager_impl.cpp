/*
 * Runs the controller's state machine and hands its motor commands to the HAL. The constructor
 * registers the states and fills the transition table; from then on each compute turns sensor,
 * alert and fly-away conditions into events, lets the current state work, and copies the PWM
 * values into the HAL command record. Events also come from outside through postEvent, and an
 * event moves the machine only where the table has a row for it in the current state. Inputs and
 * results pass through the shared DataImpl singleton, so the order of the steps inside compute
 * matters.
 */
#include "controller_manager_impl.h"

#include "controller_blocks.h"
#include "data_manager_singleton.h"

#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "notification_codes.h"
#include "singleton.h"

#include <cmath>
#include <cstdint>

namespace Mirel
{

using namespace controller;

// The blocks are built first, on the common data manager. The ids given to the states are the
// values that compute publishes as controller_current_state, which the manual-flight commands
// compare with the STATE_ constants, so a state registered under another id would mislead them.
ControllerManagerImpl::ControllerManagerImpl()
    : blocks(std::make_unique<ControllerBlocks>(*Generic::DataManagerSingleton::get()))
{
    struct Registration {
        ControlState *state;
        int32_t id;
    };
    // Only the first entry names its type: the loop deduces the element type from it, and the
    // braced pairs after it convert to Registration.
    for (auto [state, id] : {Registration{&init, STATE_INIT},
                             {&emergency, STATE_EMERGENCY},
                             {&flip, STATE_FLIP},
                             {&flying, STATE_FLYING},
                             {&goToFix, STATE_GO_TO_FIX},
                             {&hovering, STATE_HOVERING},
                             {&hoveringRescue, STATE_HOVERING_RESCUE},
                             {&demoMagicCarpet, STATE_DEMO_MAGIC_CARPET},
                             {&landed, STATE_LANDED},
                             {&landing, STATE_LANDING},
                             {&emergencyLanding, STATE_EMERGENCY_LANDING},
                             {&takeoff, STATE_TAKEOFF},
                             {&takeoffGround, STATE_TAKEOFF_GROUND},
                             {&waitMotorBraking, STATE_WAIT_MOTOR_BRAKING},
                             {&waitThrownTakeoff, STATE_WAIT_THROWN_TAKEOFF},
                             {&rolling, STATE_ROLLING},
                             {&emergencyTimer, STATE_EMERGENCY_TIMER},
                             {&cemFake, STATE_CEM_FAKE},
                             {&disconnection, STATE_DISCONNECTION},
                             {&aquiloFlatPosition, STATE_AQUILO_FLAT_POSITION},
                             {&aquiloTilt, STATE_AQUILO_TILT},
                             {&aquiloSailing, STATE_AQUILO_SAILING}})
        fsm.addState(state, id);
    // The table's single way out of init is EVT_INIT_DONE, to landed; a takeoff request posted
    // earlier finds no row.
    fsm.setInitialState(&init);
    addTransitions();
}

// The machine outlives its states (declared first): it leaves its state while they exist.
ControllerManagerImpl::~ControllerManagerImpl()
{
    fsm.stop();
}

void ControllerManagerImpl::addTransitions()
{
    struct Row {
        ControlState *from;
        eControlEvents event;
        ControlState *to;
    };
    // Each row reads: in this state, on this event, go to that state. A pair that is not listed
    // leaves the state as it is. The target depends on where the drone is: a defective barometer
    // leads from landed, waitThrownTakeoff and takeoffGround straight to emergency, but from
    // takeoff, hovering or flying to emergencyLanding, which still descends under control. In the
    // aquilo states, EVT_EMERGENCY returns to aquiloFlatPosition instead of going to emergency.
    const Row rows[] = {
        {&init, EVT_INIT_DONE, &landed},
        {&emergency, EVT_EMERGENCY, &emergency},
        {&emergency, EVT_EMERGENCY_END, &landed},
        {&landed, EVT_EMERGENCY, &emergency},
        {&landed, EVT_TAKEOFF_REQUEST, &takeoffGround},
        {&landed, EVT_ROLLING_MODE, &rolling},
        {&landed, EVT_WAIT_THROWN_TAKEOFF_REQUEST, &waitThrownTakeoff},
        {&landed, EVT_CEM_FAKE, &cemFake},
        {&landed, EVT_AQUILO_MODE, &aquiloFlatPosition},
        {&landed, EVT_BAROMETER_DEFECTIVE, &emergency},
        {&waitThrownTakeoff, EVT_EMERGENCY, &emergency},
        {&waitThrownTakeoff, EVT_THROW_DETECTED, &hoveringRescue},
        {&waitThrownTakeoff, EVT_THROWN_TAKEOFF_ABORTED, &landed},
        {&waitThrownTakeoff, EVT_ROLLING_MODE, &rolling},
        {&waitThrownTakeoff, EVT_TAKEOFF_REQUEST, &takeoffGround},
        {&waitThrownTakeoff, EVT_AQUILO_MODE, &aquiloFlatPosition},
        {&waitThrownTakeoff, EVT_BAROMETER_DEFECTIVE, &emergency},
        {&takeoffGround, EVT_EMERGENCY, &emergency},
        {&takeoffGround, EVT_CUTOUT_DETECTED, &emergency},
        {&takeoffGround, EVT_TAKEOFF_GROUND_DONE, &takeoff},
        {&takeoffGround, EVT_LANDING_REQUEST, &waitMotorBraking},
        {&takeoffGround, EVT_BAROMETER_DEFECTIVE, &emergency},
        {&takeoffGround, EVT_EMERGENCY_LANDING_REQUEST, &emergency},
        {&cemFake, EVT_EMERGENCY, &emergency},
        {&cemFake, EVT_CEM_FAKE_DONE, &waitMotorBraking},
        {&takeoff, EVT_EMERGENCY, &emergency},
        {&takeoff, EVT_CUTOUT_DETECTED, &emergency},
        {&takeoff, EVT_TAKEOFF_DONE, &hovering},
        {&takeoff, EVT_LANDING_REQUEST, &landing},
        {&takeoff, EVT_DEMO_REQUEST, &demoMagicCarpet},
        {&takeoff, EVT_BAROMETER_DEFECTIVE, &emergencyLanding},
        {&takeoff, EVT_EMERGENCY_LANDING_REQUEST, &emergencyLanding},
        {&landing, EVT_EMERGENCY, &emergency},
        {&landing, EVT_CUTOUT_DETECTED, &emergency},
        {&landing, EVT_GROUND_DETECTED, &waitMotorBraking},
        {&landing, EVT_BAROMETER_DEFECTIVE, &emergencyLanding},
        {&landing, EVT_EMERGENCY_LANDING_REQUEST, &emergencyLanding},
        {&landing, EVT_LANDING_ABORTED, &goToFix},
        {&landing, EVT_TAKEOFF_REQUEST, &goToFix},
        {&hovering, EVT_EMERGENCY, &emergency},
        {&hovering, EVT_CUTOUT_DETECTED, &emergency},
        {&hovering, EVT_LANDING_REQUEST, &landing},
        {&hovering, EVT_USER_COMMAND, &flying},
        {&hovering, EVT_SPEED_NOT_ACCURATE, &flying},
        {&hovering, EVT_FLIP_REQUEST, &flip},
        {&hovering, EVT_DEMO_REQUEST, &demoMagicCarpet},
        {&hovering, EVT_EMERGENCY_LANDING_REQUEST, &emergencyLanding},
        {&hovering, EVT_DISCONNECTED, &disconnection},
        {&hovering, EVT_BAROMETER_DEFECTIVE, &emergencyLanding},
        {&hoveringRescue, EVT_EMERGENCY, &emergency},
        {&hoveringRescue, EVT_LANDING_REQUEST, &landing},
        {&hoveringRescue, EVT_RESCUE_DONE, &hovering},
        {&hoveringRescue, EVT_BAROMETER_DEFECTIVE, &emergencyLanding},
        {&hoveringRescue, EVT_EMERGENCY_LANDING_REQUEST, &emergencyLanding},
        {&flying, EVT_EMERGENCY, &emergency},
        {&flying, EVT_CUTOUT_DETECTED, &emergency},
        {&flying, EVT_LANDING_REQUEST, &landing},
        {&flying, EVT_GO_TO_FIX, &goToFix},
        {&flying, EVT_FLIP_REQUEST, &flip},
        {&flying, EVT_EMERGENCY_LANDING_REQUEST, &emergencyLanding},
        {&flying, EVT_BAROMETER_DEFECTIVE, &emergencyLanding},
        {&flying, EVT_DISCONNECTED, &disconnection},
        {&goToFix, EVT_EMERGENCY, &emergency},
        {&goToFix, EVT_USER_COMMAND, &flying},
        {&goToFix, EVT_GO_TO_FIX_DONE, &hovering},
        {&goToFix, EVT_LANDING_REQUEST, &landing},
        {&goToFix, EVT_DEMO_REQUEST, &demoMagicCarpet},
        {&goToFix, EVT_EMERGENCY_LANDING_REQUEST, &emergencyLanding},
        {&goToFix, EVT_BAROMETER_DEFECTIVE, &emergencyLanding},
        {&goToFix, EVT_CUTOUT_DETECTED, &emergency},
        {&waitMotorBraking, EVT_EMERGENCY, &emergency},
        {&waitMotorBraking, EVT_MOTORS_BRAKED, &landed},
        {&flip, EVT_EMERGENCY, &emergency},
        {&flip, EVT_FLIP_DONE, &hovering},
        {&flip, EVT_FLIP_TO_HOVERING, &hovering},
        {&rolling, EVT_EMERGENCY, &emergency},
        {&rolling, EVT_TAKEOFF_REQUEST, &takeoffGround},
        {&rolling, EVT_ROLLING_END, &waitMotorBraking},
        {&rolling, EVT_ROLLING_TO_EMERGENCY_TIMER, &emergencyTimer},
        {&demoMagicCarpet, EVT_DEMO_ABORTED, &landing},
        {&demoMagicCarpet, EVT_LANDING_REQUEST, &landing},
        {&demoMagicCarpet, EVT_EMERGENCY, &emergency},
        {&demoMagicCarpet, EVT_USER_COMMAND, &flying},
        {&demoMagicCarpet, EVT_FLIP_REQUEST, &flip},
        {&demoMagicCarpet, EVT_BAROMETER_DEFECTIVE, &emergencyLanding},
        {&demoMagicCarpet, EVT_CUTOUT_DETECTED, &emergency},
        {&emergencyTimer, EVT_EMERGENCY, &emergency},
        {&emergencyLanding, EVT_EMERGENCY, &emergency},
        {&emergencyLanding, EVT_CUTOUT_DETECTED, &emergency},
        {&emergencyLanding, EVT_GROUND_DETECTED, &waitMotorBraking},
        {&disconnection, EVT_EMERGENCY, &emergency},
        {&disconnection, EVT_CUTOUT_DETECTED, &emergency},
        {&disconnection, EVT_EMERGENCY_LANDING_REQUEST, &emergencyLanding},
        {&disconnection, EVT_SAFE_RANGE_DETECTED, &hovering},
        {&disconnection, EVT_RECONNECTED, &hovering},
        {&disconnection, EVT_BAROMETER_DEFECTIVE, &emergencyLanding},
        {&disconnection, EVT_LANDING_REQUEST, &landing},
        {&disconnection, EVT_GROUND_DETECTED, &waitMotorBraking},
        {&aquiloFlatPosition, EVT_AQUILO_MODE_EXIT, &landed},
        {&aquiloFlatPosition, EVT_TAKEOFF_REQUEST, &aquiloTilt},
        {&aquiloTilt, EVT_AQUILO_TILT_DONE, &aquiloSailing},
        {&aquiloTilt, EVT_EMERGENCY, &aquiloFlatPosition},
        {&aquiloSailing, EVT_LANDING_REQUEST, &aquiloFlatPosition},
        {&aquiloSailing, EVT_EMERGENCY, &aquiloFlatPosition},
    };
    // A landing request latches the battery alert only once a state has taken it: Flip,
    // AquiloTilt and the ground states drop it, and the alert must then still land the drone.
    for (const Row &row : rows) {
        // Stays empty for other events. For a landing request it sets the latch whoever asked, the
        // user or the battery check; checkRequests clears it again at the next step without a
        // battery alert.
        ControlFsm::Action taken;
        if (row.event == EVT_LANDING_REQUEST)
            taken = [this] { batteryLandingLatch = true; };
        fsm.addTransition(row.from, row.event, row.to, std::move(taken));
    }
}

void ControllerManagerImpl::start()
{
    fsm.start();
}

void ControllerManagerImpl::stop()
{
    fsm.stop();
}

void ControllerManagerImpl::setCallback(void *context, ManagerCallback function)
{
    // Replaces context and function together; a null function turns the notifications off, since
    // send tests for it.
    callback = {context, function};
}

// The event takes effect when compute reaches processEvents, so one posted by checkRequests still
// counts in the same step. While the machine is not running, compute does not process events.
void ControllerManagerImpl::postEvent(eControlEvents event)
{
    fsm.postEvent(event);
}

// The callback runs inside this call, so the payload may be a local variable of the caller.
void ControllerManagerImpl::notify(uint32_t code, const void *payload, int32_t size) const
{
    callback.send(code, payload, size);
}

// The sensor checks and requests come before the machine, so that a condition seen in this sample
// can change the state, and with it the motor commands, in this step rather than the next.
void ControllerManagerImpl::compute()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    blocks->eventDetection.updateSensorBuffers();
    blocks->eventDetection.detectTooMuchAngle();
    checkRequests();
    // Taken before the events are processed, while the current state is taken after them: the two
    // differ just in a step that changed the state. With hovering left for landing, that step
    // publishes hovering as previous and landing as current, and the next step publishes landing
    // twice.
    data.controller_previous_state = static_cast<uint32_t>(fsm.getCurrentStateId());
    if (fsm.running) {
        fsm.currentState->preUpdate();
        fsm.processEvents();
        // currentState is read again after the events: on a transition the old state had preUpdate
        // and the new one gets update in the same step.
        fsm.currentState->update();
    }
    data.controller_current_state = static_cast<uint32_t>(fsm.getCurrentStateId());
    // Outside the running test: the HAL command is written at every step, also while the machine
    // is stopped.
    writeMotorCommands();
}

// Turns lasting conditions into events. A condition that holds is posted again at each step, so a
// state without a row for it merely delays the reaction until a state that has one.
void ControllerManagerImpl::checkRequests()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    checkImu();
    // Needs no latch: emergencyLanding has no row for this event, so repeating it there changes
    // nothing.
    if (data.controllerFlyAwayDetected)
        postEvent(EVT_EMERGENCY_LANDING_REQUEST);
    // A low battery alone does not force a landing; it only makes the manual-flight commands
    // refuse a takeoff.
    bool batteryAlert = (data.mAlertMessages.batteryAlerts &
                         (ALERT_BATTERY_SHUTDOWN | ALERT_BATTERY_CRITICAL)) != 0;
    // Requests a landing until a state takes it, once per alert. Example: the alert rises during a
    // flip, which has no row for the request, so it is posted at each step; back in hovering the
    // row is taken and the latch set. If that landing is then aborted, the drone is not sent down
    // again while the alert lasts. When the alert ends the latch clears, and a new alert can land
    // the drone again.
    if (!batteryAlert)
        batteryLandingLatch = false;
    else if (!batteryLandingLatch)
        postEvent(EVT_LANDING_REQUEST);
}

// With its only attitude sensor silent or frozen the drone cannot fly: the motors stop in this
// very step, and stay stopped while the defect lasts (Emergency holds). The application hears
// of each defect once.
void ControllerManagerImpl::checkImu()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    bool defective = imuDefective(data.acquisition);
    // Reports on the rising edge only: for defect readings no, yes, yes, no, yes, the application
    // is told at the second and the fifth step.
    if (defective && !imuDefectReported) {
        int32_t sensor = DEFECTIVE_SENSOR_IMU;
        notify(NOTIFY_SENSOR_DEFECTIVE, &sensor, sizeof sensor);
        NIMBRAL_LOG(LOG_ERR, "IMU is defective");
    }
    // Must follow the test above, which compares this step's reading with the last one.
    imuDefectReported = defective;
    // Emergency has a row for this event that leads back to itself, hence no posting while already
    // there. Unlike the report, the event is repeated until that state is reached.
    if (defective && fsm.getCurrentStateId() != STATE_EMERGENCY)
        postEvent(EVT_EMERGENCY);
}

// The PWM driver applies its own limit; here a value only has to fit 16 bits: NaN and
// negative values stop the motor, values above the range take its top.
void ControllerManagerImpl::writeMotorCommands()
{
    DataImpl &data = *Singleton<DataImpl>::get();
    for (int i = 0; i < 4; i++) {
        float pwm = data.motorsCommandsPWM[i];
        uint16_t speed = 0;
        // The range is tested before the cast, because converting a float that does not fit the
        // integer type is undefined. NaN fails both comparisons and keeps the 0. Examples: 1234.9
        // gives 1234, 70000 gives 65535, -3 gives 0.
        if (pwm >= static_cast<float>(UINT16_MAX))
            speed = UINT16_MAX;
        else if (pwm > 0.0f)
            speed = static_cast<uint16_t>(pwm);
        data.command->command.speeds[i] = speed;
    }
}

} // namespace Mirel
