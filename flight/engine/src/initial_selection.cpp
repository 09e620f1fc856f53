/*
 * Picks the starting variant of the configuration sets by name and stores it in the member that
 * holds the current value. selectInner serves the sets of sets: it refreshes the current inner
 * set, and a value is then selected from the result. The ConfigManager constructor runs this after
 * convertParameters, so the converted angles are copied in radians. A negative result from initSet
 * ends the work at once and leaves the later members unselected.
 */
#include "mirel_config_manager.h"

#include <cmath>

namespace Mirel
{

namespace
{

// A two-level set: a copy of the outer variant becomes the current inner set.
template <typename T>
ParamSet<T> &selectInner(ParamSet<ParamSet<T>> &outer, const char *name, ParamSet<T> &current)
{
    // The assignment copies, so current no longer follows outer. The reference returned below
    // comes from outer, so a select chained on it works there and not on the copy.
    current = outer.select(name);
    return outer.select(name);
}

} // namespace

int ConfigManager::selectInitialVariants()
{
    int r = initSet(blackboxModeSet, mBlackboxMode);
    if (r < 0)
        return r;
    landingSpeed = landingSpeedSet.select("Normal");
    minVerticalSpeed = minVerticalSpeedSet.select("Normal");
    initialAltitude =
        selectInner(initialAltitudeSetSet, "Default", initialAltitudeSet).select("Default");
    initialZspeed = initialVerticalSpeedSet.select("Normal");
    initialPressureOffset = initialOffsetPressureSet.select("Normal");
    kalmanAltitudeInitCovMatrix = kalmanAltitudeInitCovMatrixSet.select("Normal");
    if ((r = initSet(takeOffHeightSet, takeOffHeight)) < 0)
        return r;
    if ((r = initSet(usVarianceFilterGainSet, usVarianceFilterGain)) < 0)
        return r;
    ctrlGainPosition = ctrlGainPositionSet.select("Default");
    gainsQuaternion =
        selectInner(ctrlGainQuaternionSetSet, "Default", gainsQuaternionSet).select("Default");
    if ((r = initSet(altitudeVarianceThrsdLimitSet, altitudeVarianceThrsdLimit)) < 0)
        return r;
    gainQuatIdealModelYaw = gainQuatIdealModelYawSet.select("User");
    maxPsiRef = maxPsiRefSet.select("User");
    maxRRef = selectInner(maxRRefSetSet, "Default", maxRRefSet).select("User");
    rpmMaxAttitudeCommand = rpmMaxAttitudeCommandSet.select("Default");
    maxVerticalAcceleration =
        selectInner(maxVerticalAccelerationSetSet, "Default", maxVerticalAccelerationSet)
            .select("Default");
    maxAngularRateRef =
        selectInner(maxAngularRateRefSetSet, "Default", maxAngularRateRefSet).select("Default");
    selectInner(angleRefMaxSetSet, "Default", angleRefMaxSet);
    angleRefMax = angleRefMaxSet.select("Default");
    selectInner(angleRefMaxUserSetSet, "Default", angleRefMaxUserSet);
    angleRefMaxUser = angleRefMaxUserSet.select("Max").matrix();
    efficiencyLossVz = efficiencyLossVzSet.select("Default");
    dragCoefficient = dragCoefficientSet.select("Default");
    swipeRotationSpeed = swipeRotationSpeedSet.select("Default");
    maxVerticalSpeed = maxVerticalSpeedSet.select("Default");
    maxVerticalSpeedForIdealTrajectoryFromHeight = maxVerticalSpeedSet.select("Default");
    // The limit is kept as a cosine, which falls as the angle grows: 60 degrees, already in
    // radians here, is stored as 0.5.
    cosMaxAngle =
        std::cos(selectInner(tooMuchAngleSetSet, "Default", tooMuchAngleSet).select("Default"));
    motorsParameters = motorsParametersSet.select("Default");
    // Three levels here: the outermost select gives the set of sets, which selectInner narrows to
    // one inner set.
    selectInner(cutOutDetectionConfigSetSetSet.select("Default"), "Default",
                cutOutDetectionConfigSet);
    cutOutDetectionConfig = cutOutDetectionConfigSet.select("Enabled");
    imu_fusion_bias_gain = imuFusionBiasGainSet.select("Fast");
    imu_fusion_acc_gain = imuFusionAccGainSet.select("Fast");
    // takeOffHeight acts as a percentage and must be set before this point: 80 with a
    // takeOffHeight of 50 becomes 40. The product overwrites its own input, so a second run would
    // scale it again.
    takeOffHeightToExitTakeoff =
        static_cast<float>(static_cast<double>(takeOffHeightToExitTakeoff) *
                           (static_cast<double>(takeOffHeight) / 100.0));
    minVerticalSpeedUser = minVerticalSpeedUserSet.select("Default");
    return 0;
}

} // namespace Mirel
