/*
 * Publishes the configuration by name and marks names that may stay unused.
 * declareConfigParameters registers the catalogue entries, the current variants and the derived
 * values of ConfigManager, mostly through macros that build the string from the member name.
 * allowUnusedData looks up fixed names in the data manager's table and sets a flag on the entries
 * it finds. Declarations must therefore come first: a name not yet in the table is logged as an
 * error and gets no flag. The ConfigManager constructor has already converted, selected and
 * checked the values by the time they are declared.
 */
#include "mirel_legacy_data.h"

#include "nimbral_log.h"

namespace Mirel
{

// The # turns the key into the published string, so renaming a catalogue key also changes the name
// that readers ask for. The further arguments are swallowed, as only the key is needed here.
#define PUBLISHED(key, ...) declareConfig(c.key, #key);
// For entries whose published name is not the key: the third argument is the string, and Type goes
// unused.
#define RENAMED(key, Type, name) declareConfig(c.key, name);
// Expands to nothing, so the catalogue can hold an entry that gets no published name from it.
#define UNPUBLISHED(key, ...)
// For the members listed by hand below. A member added to ConfigManager is published only once it
// stands in the catalogue or is declared in this function.
#define MEMBER(name) declareConfig(c.name, #name);
// A shared variable or an input through its current value.
#define CURRENT(name) declareConfig(c.name.value, #name);

void LegacyData::declareConfigParameters()
{
    // The macros expand to c followed by the member, so this reference must keep its name.
    ConfigManager &c = *config;
    // The catalogue macro takes the names of the three macros above, so the choice between
    // publishing, renaming and leaving out is made in the catalogue, entry by entry.
    MIREL_CONFIG_CATALOGUE(PUBLISHED, RENAMED, UNPUBLISHED)

    // Several declarations to a line; the macros carry their own semicolons, which the format
    // does not see.
    // clang-format off
    // The current variants of the sets.
    MEMBER(mBlackboxMode) MEMBER(landingSpeed) MEMBER(minVerticalSpeed)
    MEMBER(initialAltitudeSet) MEMBER(initialAltitude) MEMBER(initialZspeed)
    MEMBER(initialPressureOffset) MEMBER(kalmanAltitudeInitCovMatrix) MEMBER(takeOffHeight)
    MEMBER(usVarianceFilterGain) MEMBER(ctrlGainPosition) MEMBER(gainsQuaternionSet)
    MEMBER(gainsQuaternion) MEMBER(altitudeVarianceThrsdLimit) MEMBER(gainQuatIdealModelYaw)
    MEMBER(maxPsiRef) MEMBER(maxRRefSet) MEMBER(maxRRef) MEMBER(rpmMaxAttitudeCommand)
    MEMBER(maxVerticalAccelerationSet) MEMBER(maxVerticalAcceleration)
    MEMBER(maxAngularRateRefSet) MEMBER(maxAngularRateRef) MEMBER(angleRefMaxSet)
    MEMBER(angleRefMax) MEMBER(angleRefMaxUserSet) MEMBER(angleRefMaxUser)
    MEMBER(efficiencyLossVz) MEMBER(dragCoefficient) MEMBER(swipeRotationSpeed)
    MEMBER(maxVerticalSpeed) MEMBER(maxVerticalSpeedForIdealTrajectoryFromHeight)
    MEMBER(tooMuchAngleSet) MEMBER(cosMaxAngle) MEMBER(motorsParameters)
    MEMBER(cutOutDetectionConfigSet) MEMBER(cutOutDetectionConfig) MEMBER(imu_fusion_bias_gain)
    MEMBER(imu_fusion_acc_gain) MEMBER(minVerticalSpeedUser)

    // Fixed in code.
    MEMBER(ffForRolling) MEMBER(userCmdGainRolling) MEMBER(maxHeightIntegralCommand)
    MEMBER(heightCommandCompensationMax) MEMBER(us_transit_high_to_low)
    MEMBER(us_transit_low_to_high) MEMBER(us_transit_count) MEMBER(us_mode_low_power)
    MEMBER(us_mode_high_power) MEMBER(ultrasound_cmd_set_mode) MEMBER(adcTs)
    MEMBER(altGroundDetectThreshold) MEMBER(gotofixDurationForPressureGroundDetection)
    MEMBER(speedHorizMaxForPressureGroundDetection) MEMBER(nbPtMCMem)
    MEMBER(positionMCVarThreshold) MEMBER(Cx) MEMBER(Cy) MEMBER(Cr) MEMBER(emergencyLandingFFCoef)
    MEMBER(userCommandFilterB) MEMBER(userCommandFilterA) MEMBER(yawRefGainWithWheels)
    MEMBER(demoSequencerTimeAccuracy) MEMBER(maxYawDiff) MEMBER(maxPositionIntegral)
    MEMBER(minAltitude) MEMBER(magicCarpetMinCovPsi) MEMBER(magicCarpetHeadingProcessNoise)
    MEMBER(magicCarpetMinPatternsForHeading) MEMBER(magicCarpetDelay)
    MEMBER(headingFusionGainCarpet) MEMBER(efficiencyRpmToZ) MEMBER(efficiencyRpmPerSecondToYaw)
    MEMBER(ctrlGainCylinderRestriction) MEMBER(quatControlResetIntegral)
    MEMBER(thresholdMaxHorizontalSpeedForFlip) MEMBER(thresholdUsHeightForGroundAvoidance_m)
    MEMBER(thresholdHorizSpeedForGroundAvoidance_m_s) MEMBER(nbUsSampleForGroundAvoidance)
    MEMBER(gainSpeedHorizToVzRef) MEMBER(unusedVariable) MEMBER(unusedEigenVectorXf)
    MEMBER(unusedEigenMatrixXf) MEMBER(minBaroFilteredAltitudeAtTakeoff)
    MEMBER(maxCountForHighAltitudeGndComputation) MEMBER(maxCountForAltitudeInitAtTakeoff)

    // Derived at start.
    MEMBER(adcFs) MEMBER(pressureDriftBufferLength) MEMBER(thresholdVbatMinForFlipPercent)

    CURRENT(usrConfigMaxAltitude) CURRENT(usrConfigMaxTilt) CURRENT(usrConfigVerticalSpeed)
    CURRENT(usrConfigRotationSpeed) CURRENT(usrConfigEnableAutoBankedTurn)
    CURRENT(usrThrottleTrim) CURRENT(usrConfigHullProtection) CURRENT(usrConfigAccessory)

    declareConfig(c.motorsBrushModel.motorsPwmMax[0], "motorsBrushModel.motorsPwmMax0");
    // All four names get the same two coefficients, 1 and 0, set in the constructor, so a filter
    // built from a B and A pair passes its input unchanged. The vector belongs to LegacyData and
    // not to ConfigManager, which is why MEMBER cannot declare it.
    for (const char *name : {"gpsSpeedDownGndDetectFilterBCoeff",
                             "gpsSpeedDownGndDetectFilterACoeff", "yawRateLookAtFilterB",
                             "yawRateLookAtFilterA"})
        declareConfig(passThroughFilter, name);
    // clang-format on
}

#undef PUBLISHED
#undef RENAMED
#undef UNPUBLISHED
#undef MEMBER
#undef CURRENT

// Sets the flag on one table entry. A missing key is logged and skipped, so one bad name does not
// stop the rest of a list.
void LegacyData::allowUnused(const DataKey &key)
{
    // The lookup uses find because operator[] on a standard map would insert an empty entry for a
    // misspelt key and hide the mistake.
    auto found = dataManager->dataTable.find(key);
    if (found == dataManager->dataTable.end()) {
        NIMBRAL_LOG(LOG_ERR, "Could not set property of non-existent data %s", key.path.c_str());
        return;
    }
    // The flag is set, not counted, so naming an entry twice has the same effect as naming it
    // once.
    found->second->unusedAllowed = 1;
}

// Configuration names have their own group, legacy_config, apart from the legacy group used for
// run-time data. A name passed to the wrong one of the two helpers is looked up under a different
// key.
void LegacyData::allowUnusedConfig(const std::string &name)
{
    allowUnused(DataKey("legacy_config", name));
}

// Runs after the declarations, since allowUnused finds only what the table already holds. The
// run-time names go first and the configuration names second, but neither list depends on the
// other.
void LegacyData::allowUnusedData()
{
    // These are plain strings that the compiler does not check against members. Renaming
    // stateMagnetoCalibration in DataImpl, for instance, changes its published name through FIELD
    // but not this entry, so both places must change together.
    for (const char *name : {"totalMotorCurrentA",
                             "areMotorsSpinning",
                             "gpsDataOk",
                             "gpsAltitude_m",
                             "gpsNewData",
                             "gpsSpeedNED_z_m_s",
                             "vectorDistFromHome_m",
                             "estimatorIsDefective",
                             "estimatorAerodynamicTorque",
                             "estimatorMagnetoUnbias_rad",
                             "stateMagnetoCalibration",
                             "magneticDeclinationLocked",
                             "estimator_psi_fused_rad",
                             "controllerPlaneMode",
                             "estimatorSpeedNED_m_s",
                             "yawFromNavigation",
                             "thrustEst",
                             "gpsPositionDeviationError",
                             "estimatorAerodynamicTorqueRaw",
                             "estimatorAerodynamicAnomaly"})
        allowUnused(DataKey("legacy", name));
    // yawRateLookAtFilterB and yawRateLookAtFilterA are two of the pass-through names from
    // declareConfigParameters, so a change to their spelling there is needed here too.
    // usrConfigMaxDistance occurs twice, which just sets its flag twice.
    for (const char *name : {"smartBatteryIsUsed",
                             "internalBatteryResistance",
                             "batteryEstimationMaxCurrent",
                             "batteryEstimationMaxCurrentHysteresis",
                             "maxNoEstimationDuration",
                             "usrConfigNoFlyOverMaxDistance",
                             "usrConfigMaxDistance",
                             "flightCylinderWidthMax",
                             "flightCylinderWidthMin",
                             "horizontalSpeedToWidthCylinder",
                             "intervalDistanceToUpdateCylinderBorder",
                             "altMaxGroundDetectWithGps",
                             "gpsSpeedGroundDetectThreshold",
                             "durationGpsSpeedGroundDetect",
                             "fusionVzGps",
                             "dtGps",
                             "gapForMinAltitudePressureDetection",
                             "gpsAltDeviationErrorMax",
                             "gpsAltErrorThresholdForFlyawayDetect",
                             "headingFusionGainMagneto",
                             "flyawayDetectionActive",
                             "emergencyLandingParameters",
                             "headingValidationThresholdRad",
                             "angleSaturationSpeed",
                             "angleDesaturationSpeed",
                             "angleSaturatedMin",
                             "speedMinForAngleSaturation",
                             "navMaxRotationSpeedRad_s",
                             "distanceMinForLookAt",
                             "verticalAngleForLookAt",
                             "usrConfigMaxDistance",
                             "tiltYGearBoxPlaneMode",
                             "gearBoxState",
                             "tiltYOffsetPlaneMode",
                             "bankingAngleForMaxRInput",
                             "barrelRollRotationSpeed",
                             "yawRateLookAtFilterB",
                             "yawRateLookAtFilterA",
                             "aerodynamicTorqueInitCov",
                             "aerodynamicTorqueProcessNoise",
                             "aerodynamicTorqueMeasureNoise",
                             "aerodynamicTorqueInitialModel",
                             "aerodynamicTorqueDerivatingFilterB",
                             "aerodynamicTorqueDerivatingFilterA",
                             "aerodynamicTorqueVariationThreshold",
                             "aerodynamicAnomalyRejectionDuration"})
        allowUnusedConfig(name);
}

} // namespace Mirel
