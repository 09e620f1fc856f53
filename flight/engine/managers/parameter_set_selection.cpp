// The accessory and hull selection: one column of variant names per accessory, copied into the
// current sets and values that the blocks read through the data store.
#include "mirel_manager.h"

#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "singleton.h"
#include "state_blocks.h"

#include <cmath>
#include <cstring>

namespace Mirel
{

namespace
{

// The controller_current_state value for which selectParameterSets takes the "Landed" angle limit
// instead of the "Default" one.
constexpr uint32_t stateLanded = 2;

// In a column: the hull name, "Hull" with hull protection and "Default" without.
constexpr const char *H = "H";

// The variant names of one accessory; null leaves the row unchanged. Sets come before the
// values taken from them.
struct Column {
    // Looked up inside the sets already narrowed by the hull name, so this parameter has one level
    // more than the others.
    const char *cutOutDetectionConfigSet = nullptr;
    const char *angleRefMaxSet = nullptr;
    const char *angleRefMax = nullptr;
    const char *angleRefMaxUserSet = nullptr;
    const char *maxAngularRateRefSet = nullptr;
    const char *maxAngularRateRef = nullptr;
    const char *maxRRefSet = nullptr;
    const char *maxRRef = nullptr;
    const char *initialAltitudeSet = nullptr;
    const char *initialAltitude = nullptr;
    const char *dragCoefficient = nullptr;
    const char *swipeRotationSpeed = nullptr;
    const char *efficiencyLossVz = nullptr;
    // Null in the row of accessory 0, whose set is chosen in code beforehand; a name there would
    // overwrite that choice.
    const char *gainsQuaternionSet = nullptr;
    const char *gainsQuaternion = nullptr;
    const char *ctrlGainPosition = nullptr;
    // Only the set is chosen from the column; the value inside it depends on whether the
    // controller is landed.
    const char *tooMuchAngleSet = nullptr;
    const char *minVerticalSpeed = nullptr;
    const char *maxVerticalSpeed = nullptr;
    const char *maxVerticalAccelerationSet = nullptr;
    const char *maxVerticalAcceleration = nullptr;
    const char *motorsParameters = nullptr;
};

// Accessory 0 resolves its gains and minimum vertical speed in code (see selectParameterSets).
constexpr Column none = {
    .cutOutDetectionConfigSet = "Default",
    .angleRefMaxSet = "Default",
    .angleRefMax = "Default",
    .angleRefMaxUserSet = "Default",
    .maxAngularRateRefSet = H,
    .maxAngularRateRef = "Default",
    .maxRRefSet = H,
    .maxRRef = "User",
    .initialAltitudeSet = "Default",
    .initialAltitude = "Default",
    .dragCoefficient = H,
    .swipeRotationSpeed = H,
    .efficiencyLossVz = H,
    .gainsQuaternion = "Default",
    .ctrlGainPosition = H,
    .tooMuchAngleSet = H,
    .maxVerticalSpeed = "Default",
    .maxVerticalAccelerationSet = H,
    .maxVerticalAcceleration = "Default",
    .motorsParameters = "Default",
};
// No entry is H, so for this accessory hull protection changes only the outer level of the cut-out
// sets.
constexpr Column wheels = {
    .cutOutDetectionConfigSet = "Wheels",
    .angleRefMaxSet = "Default",
    .angleRefMax = "Default",
    .angleRefMaxUserSet = "Default",
    .maxAngularRateRefSet = "Wheels",
    .maxAngularRateRef = "Default",
    .maxRRefSet = "Wheels",
    .maxRRef = "User",
    .initialAltitudeSet = "Wheels",
    .initialAltitude = "Default",
    .dragCoefficient = "Default",
    .swipeRotationSpeed = "Wheels",
    .efficiencyLossVz = "Default",
    .gainsQuaternionSet = "Wheels",
    .gainsQuaternion = "Default",
    .ctrlGainPosition = "Wheels",
    .tooMuchAngleSet = "Default",
    .minVerticalSpeed = "Normal",
    .maxVerticalSpeed = "Default",
    .maxVerticalAccelerationSet = "Default",
    .maxVerticalAcceleration = "Default",
    .motorsParameters = "Default",
};
// The aquilo hull has no variants of its own: only the cut-out set.
constexpr Column aquilo = {
    .cutOutDetectionConfigSet = "Default",
};
// The "Hull" entries are written out instead of using H, so accessory 3 asks for them whatever the
// hull protection flag says.
constexpr Column hull = {
    .cutOutDetectionConfigSet = "Default",
    .angleRefMaxSet = "Default",
    .angleRefMax = "Default",
    .angleRefMaxUserSet = "Default",
    .maxAngularRateRefSet = "Hull",
    .maxAngularRateRef = "Default",
    .maxRRefSet = "Hull",
    .maxRRef = "User",
    .initialAltitudeSet = "Default",
    .initialAltitude = "Default",
    .dragCoefficient = "Default",
    .swipeRotationSpeed = "Hull",
    .efficiencyLossVz = "Default",
    .gainsQuaternionSet = "Default",
    .gainsQuaternion = "Default",
    .ctrlGainPosition = "Default",
    .tooMuchAngleSet = "Default",
    .minVerticalSpeed = "Normal",
    .maxVerticalSpeed = "Default",
    .maxVerticalAccelerationSet = "Hull",
    .maxVerticalAcceleration = "Default",
    .motorsParameters = "Default",
};
// Where a parameter has two levels, the set step asks for "Claw" and the value step then asks for
// "Default" or "User" inside that set; maxVerticalSpeed and motorsParameters have one level and
// ask for "Claw" directly.
constexpr Column claw = {
    .cutOutDetectionConfigSet = "Claw",
    .angleRefMaxSet = "Claw",
    .angleRefMax = "Default",
    .angleRefMaxUserSet = "Claw",
    .maxAngularRateRefSet = "Claw",
    .maxAngularRateRef = "Default",
    .maxRRefSet = "Claw",
    .maxRRef = "User",
    .initialAltitudeSet = "Default",
    .initialAltitude = "Default",
    .dragCoefficient = "Default",
    .swipeRotationSpeed = "Claw",
    .efficiencyLossVz = "Default",
    .gainsQuaternionSet = "Default",
    .gainsQuaternion = "Default",
    .ctrlGainPosition = "Default",
    .tooMuchAngleSet = "Default",
    .minVerticalSpeed = "Claw",
    .maxVerticalSpeed = "Claw",
    .maxVerticalAccelerationSet = "Claw",
    .maxVerticalAcceleration = "Default",
    .motorsParameters = "Claw",
};

// Accessory 4 and anything above 5 change no parameter.
const Column *columnOf(unsigned char accessory)
{
    // The columns are constants of static lifetime, so the returned pointers stay valid, and the
    // caller compares the address with that of none to recognise accessory 0.
    switch (accessory) {
    case 0:
        return &none;
    case 1:
        return &wheels;
    case 2:
        return &aquilo;
    case 3:
        return &hull;
    case 5:
        return &claw;
    default:
        return nullptr;
    }
}

// Carries the hull name through one selection, so that a column can leave that name open with H.
class Selection
{
  public:
    explicit Selection(bool hullProtection) : hullName(hullProtection ? "Hull" : "Default") {}

    // A variant the configuration lacks keeps the current value, and says so.
    template <typename T>
    void choose(const char *key, ParamSet<T> &set, const char *variant, T &current) const
    {
        // A null entry is a deliberate "leave it", so it returns without the warning that a
        // missing variant gets.
        if (variant == nullptr)
            return;
        // This compares addresses, not text: a column has to use the constant H itself, since a
        // separately written "H" literal need not have the same address.
        if (variant == H)
            variant = hullName;
        // Uses find rather than ParamSet::select, because select would add the missing variant
        // with a default value and so replace the current value.
        auto found = set.variants.find(variant);
        if (found == set.variants.end()) {
            NIMBRAL_LOG(LOG_WARNING, "From Mirel manager: no variant %s for %s, kept", variant,
                        key);
            return;
        }
        // Copies the variant; when T is itself a set, the next level is looked up in this copy.
        current = found->second;
    }

    const char *const hullName;
};

// Expects locals named selection, config and column. The second argument names both the column
// entry and the configuration member, so those two must be spelled alike; the first also becomes
// the key shown in the warning.
#define CHOOSE(set, current) selection.choose(#set, config.set, column.current, config.current)

} // namespace

// Applies one accessory column to the configuration, level by level, then refreshes what depends
// on it: the user cut-out, the cosine of the angle limit and, when not flying, the mixing. An
// accessory without a column skips the parameters but still gets those last steps.
void Manager::selectParameterSets(bool hullProtection, unsigned char accessory)
{
    NIMBRAL_LOG(LOG_INFO, "From Mirel manager: Accessory config: %d , hull protection: %d\n",
                accessory, hullProtection);
    ConfigManager &config = *ConfigManager::get();
    const Selection selection(hullProtection);
    if (const Column *found = columnOf(accessory)) {
        const Column &column = *found;
        // Holds the middle level of the cut-out sets. Claw with hull protection takes "Hull" here,
        // then "Claw" inside it. If the hull variant is missing this stays empty, so the second
        // lookup fails too and the current cut-out set is kept.
        ParamSet<ParamSet<CutOutStruct>> hullCutOuts;
        selection.choose("cutOutDetectionConfigSetSetSet", config.cutOutDetectionConfigSetSetSet, H,
                         hullCutOuts);
        selection.choose("cutOutDetectionConfigSetSetSet", hullCutOuts,
                         column.cutOutDetectionConfigSet, config.cutOutDetectionConfigSet);
        // Each pair runs from set to value: the first line replaces the current set and the second
        // reads from it. Swapped, the value would come from the set of the previous selection.
        CHOOSE(angleRefMaxSetSet, angleRefMaxSet);
        CHOOSE(angleRefMaxSet, angleRefMax);
        CHOOSE(angleRefMaxUserSetSet, angleRefMaxUserSet);
        CHOOSE(maxAngularRateRefSetSet, maxAngularRateRefSet);
        CHOOSE(maxAngularRateRefSet, maxAngularRateRef);
        CHOOSE(maxRRefSetSet, maxRRefSet);
        CHOOSE(maxRRefSet, maxRRef);
        CHOOSE(initialAltitudeSetSet, initialAltitudeSet);
        CHOOSE(initialAltitudeSet, initialAltitude);
        CHOOSE(dragCoefficientSet, dragCoefficient);
        CHOOSE(swipeRotationSpeedSet, swipeRotationSpeed);
        CHOOSE(efficiencyLossVzSet, efficiencyLossVz);
        // Tests the address of the column, which only accessory 0 gets from columnOf.
        if (&column == &none) {
            // The one row that looks for its variant before using it.
            bool hullGains =
                hullProtection && config.ctrlGainQuaternionSetSet.variants.count("Hull");
            // Without "Hull" gains in the configuration this falls back to "Default"; asking
            // choose for "Hull" directly would keep the gains set of the previous selection.
            selection.choose("ctrlGainQuaternionSetSet", config.ctrlGainQuaternionSetSet,
                             hullGains ? "Hull" : "Default", config.gainsQuaternionSet);
            // No such fallback here: if "Hull" is missing, the current minimum speed is kept with
            // a warning. The name without hull protection is "Normal", not "Default".
            selection.choose("minVerticalSpeedSet", config.minVerticalSpeedSet,
                             hullProtection ? "Hull" : "Normal", config.minVerticalSpeed);
        }
        // For accessory 0 the column entry is null, so the set chosen just above stays, and the
        // next line takes its "Default" gains.
        CHOOSE(ctrlGainQuaternionSetSet, gainsQuaternionSet);
        CHOOSE(gainsQuaternionSet, gainsQuaternion);
        CHOOSE(ctrlGainPositionSet, ctrlGainPosition);
        CHOOSE(tooMuchAngleSetSet, tooMuchAngleSet);
        CHOOSE(minVerticalSpeedSet, minVerticalSpeed);
        CHOOSE(maxVerticalSpeedSet, maxVerticalSpeed);
        CHOOSE(maxVerticalAccelerationSetSet, maxVerticalAccelerationSet);
        CHOOSE(maxVerticalAccelerationSet, maxVerticalAcceleration);
        CHOOSE(motorsParametersSet, motorsParameters);
    }
    // Runs for every accessory, after the cut-out set has been replaced.
    applyUserCutOut(config.userEnabledCutOut);
    DataImpl &data = *Singleton<DataImpl>::get();
    bool landed = data.controller_current_state == stateLanded;
    // The limit goes to std::cos, so it is in radians. The landed state is sampled at this call,
    // and select adds the variant with the type's default if the set lacks it.
    config.cosMaxAngle = std::cos(config.tooMuchAngleSet.select(landed ? "Landed" : "Default"));
    // While flying the mixing keeps the matrices it has.
    if (!data.controller_is_flying)
        if (StateBlocks *blocks = stateBlocks())
            blocks->mixRPM.init();
}

#undef CHOOSE

} // namespace Mirel
