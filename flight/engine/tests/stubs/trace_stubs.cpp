/*
 * Replaces the managers and the manual-flight operations with recorders, so the engine can be run
 * with no control code behind it. Most operations only hand their name to called, which appends it
 * to the trace and then runs the test's hook. The managers also keep the callback they are given,
 * and notify sends through it, which lets a test raise a manager's notification from the hook or
 * directly. Two further values live here for the whole program: the last parameter selection and
 * the result shared by the optional operations.
 */
#include "trace_stubs.h"

// The stub managers own no blocks, but delete their empty pointers.
#include "controller_blocks.h"
#include "estimator_blocks.h"
#include "helper_blocks.h"

#include "block_hand_over.h"
#include "controller_manager_impl.h"
#include "estimator_manager_impl.h"
#include "helper_manager_impl.h"
#include "manual_flight.h"
#include "mirel_manager.h"

namespace traceStubs
{

// Empty until the first selection, then overwritten by each one; the trace keeps the number of
// selections, this only the latest arguments.
std::string &lastSelection()
{
    static std::string arguments;
    return arguments;
}

// One value for all six optional operations, 0 at the start. It persists between tests, so a test
// that changes it affects later ones unless it is put back.
int &optionalResult()
{
    static int result = 0;
    return result;
}

} // namespace traceStubs

namespace
{

using traceStubs::called;

// Reads the result after the trace and the hook, so a hook can choose the result by the name it
// receives, even though the six operations share one value.
int optional(const std::string &name)
{
    called(name);
    return traceStubs::optionalResult();
}

} // namespace

namespace Mirel
{

// The stub managers have no blocks to hand over, so callers get null and must not dereference it.
StateBlocks *managerBlocks()
{
    called("managerBlocks");
    return nullptr;
}

ControllerManagerImpl::ControllerManagerImpl()
{
    called("ControllerManagerImpl::ControllerManagerImpl");
}
// Defaulted here and not in the header, because deleting a block pointer needs the block's
// complete type, which the block headers included above supply. Destruction leaves no trace entry.
ControllerManagerImpl::~ControllerManagerImpl() = default;
void ControllerManagerImpl::start()
{
    called("ControllerManagerImpl::start");
}
void ControllerManagerImpl::stop()
{
    called("ControllerManagerImpl::stop");
}
void ControllerManagerImpl::compute()
{
    called("ControllerManagerImpl::compute");
}
void ControllerManagerImpl::setCallback(void *context, ManagerCallback function)
{
    // Stored before the call is traced, so a hook that runs on this entry can already notify
    // through the new callback.
    callback = {context, function};
    called("ControllerManagerImpl::setCallback");
}
void ControllerManagerImpl::postEvent(controller::eControlEvents event)
{
    // The event is traced by its number: an event of value 3 gives
    // "ControllerManagerImpl::postEvent 3".
    called("ControllerManagerImpl::postEvent " + std::to_string(event));
}
// Not traced: it passes the code, payload and size straight to the callback, so what a test sends
// does not mix with what the engine calls.
void ControllerManagerImpl::notify(uint32_t code, const void *payload, int32_t size) const
{
    callback.send(code, payload, size);
}

EstimatorManagerImpl::EstimatorManagerImpl()
{
    called("EstimatorManagerImpl::EstimatorManagerImpl");
}
EstimatorManagerImpl::~EstimatorManagerImpl() = default;
void EstimatorManagerImpl::start()
{
    called("EstimatorManagerImpl::start");
}
void EstimatorManagerImpl::stop()
{
    called("EstimatorManagerImpl::stop");
}
void EstimatorManagerImpl::compute()
{
    called("EstimatorManagerImpl::compute");
}
void EstimatorManagerImpl::resetBatteryToFullCharge()
{
    called("EstimatorManagerImpl::resetBatteryToFullCharge");
}
void EstimatorManagerImpl::setCallback(void *context, ManagerCallback function)
{
    callback = {context, function};
    called("EstimatorManagerImpl::setCallback");
}
void EstimatorManagerImpl::postEvent(eEstimatorEvents event)
{
    called("EstimatorManagerImpl::postEvent " + std::to_string(event));
}
void EstimatorManagerImpl::notify(uint32_t code, const void *payload, int32_t size) const
{
    callback.send(code, payload, size);
}

HelperManagerImpl::HelperManagerImpl()
{
    called("HelperManagerImpl::HelperManagerImpl");
}
HelperManagerImpl::~HelperManagerImpl() = default;
void HelperManagerImpl::compute()
{
    called("HelperManagerImpl::compute");
}
void HelperManagerImpl::setCallback(void *context, ManagerCallback function)
{
    callback = {context, function};
    called("HelperManagerImpl::setCallback");
}
void HelperManagerImpl::notify(uint32_t code, const void *payload, int32_t size) const
{
    callback.send(code, payload, size);
}

void Manager::selectParameterSets(bool hullProtection, unsigned char accessory)
{
    // Set before the trace, so the hook already sees these arguments. The flag is written as 0 or
    // 1 and the accessory as a number: true with 2 gives "1,2".
    traceStubs::lastSelection() =
        std::to_string(hullProtection) + "," + std::to_string(static_cast<int>(accessory));
    called("Manager::selectParameterSets");
}

} // namespace Mirel

void ManualFlightCommands::takeOff()
{
    called("ManualFlightCommands::takeOff");
}
void ManualFlightCommands::landing()
{
    called("ManualFlightCommands::landing");
}
void ManualFlightCommands::emergency()
{
    called("ManualFlightCommands::emergency");
}
void ManualFlightCommands::piloting(uint8_t, float, float, float, float)
{
    // The stick values are dropped, so a test sees only that piloting was called and how often.
    called("ManualFlightCommands::piloting");
}

void ManualFlightConfig::flatTrim()
{
    called("ManualFlightConfig::flatTrim");
}
void ManualFlightConfig::setCap(float)
{
    called("ManualFlightConfig::setCap");
}
void ManualFlightConfig::setUserConfigMaxAltitude(float)
{
    called("ManualFlightConfig::setUserConfigMaxAltitude");
}
void ManualFlightConfig::setUserConfigMaxTilt(float)
{
    called("ManualFlightConfig::setUserConfigMaxTilt");
}
void ManualFlightConfig::setUserConfigVerticalSpeed(float)
{
    called("ManualFlightConfig::setUserConfigVerticalSpeed");
}
void ManualFlightConfig::setUserConfigRotationSpeed(float)
{
    called("ManualFlightConfig::setUserConfigRotationSpeed");
}

int32_t ManualFlightOptional::setUserConfigBankedTurn(uint8_t)
{
    return optional("ManualFlightOptional::setUserConfigBankedTurn");
}
int32_t ManualFlightOptional::reservedOptionA()
{
    return optional("ManualFlightOptional::reservedOptionA");
}
int32_t ManualFlightOptional::reservedOptionB()
{
    return optional("ManualFlightOptional::reservedOptionB");
}
int32_t ManualFlightOptional::waitThrownTakeoff()
{
    return optional("ManualFlightOptional::waitThrownTakeoff");
}
int32_t ManualFlightOptional::waitThrownTakeoffAborted()
{
    return optional("ManualFlightOptional::waitThrownTakeoffAborted");
}
int32_t ManualFlightOptional::setGoDownRequest(uint8_t)
{
    return optional("ManualFlightOptional::setGoDownRequest");
}
