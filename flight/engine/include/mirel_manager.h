// The flight engine's top object. Its constructor builds the whole engine once, in a fixed
// order, and ends the process when the data store is not consistent; compute runs one engine
// step per HAL sample on the control thread.
#pragma once

#include "hal_records.h"
#include "i_manager.h"
#include "mirel_legacy_data.h"
#include "notification_callback.h"
#include "published_time.h"
#include "registry.h"

#include <cstdint>
#include <string>

namespace Mirel
{

// The blackbox recorder the engine owns: the common registry and the recording's header text.
struct BlackboxRecorder {
    Registry *registry = nullptr;
    std::string header;
};

// The blackbox header text of a completed registry: build information, then the count, size,
// types and names of its entries in their recorded order.
std::string blackboxHeader(const Registry &registry);

class Manager : public IManager
{
  public:
    // The engine keeps both records for its whole life: every step must be given these two.
    Manager(HAL_acquisition_t *acquisition, HAL_command_t *command, int *halObjectValue,
            const std::string &variant, const std::string &runningMode);
    // Deletes the recorded telemetry entries and the recorder; nothing else is released.
    ~Manager() override;

    void compute(HAL_acquisition_t *acquisition, HAL_command_t *command) override;
    // Hands the same callback to the controller, estimator and helper managers.
    void setCallback(void *context, ManagerCallback callback) override;
    void notify(uint32_t code, const void *payload, int32_t size) override;
    IManualFlightCommands *getManualFlightCommands() override { return manualFlightCommands; }
    IManualFlightConfig *getManualFlightConfig() override { return manualFlightConfig; }
    void *getReservedInterface() override { return nullptr; }
    IManualFlightOptional *getManualFlightOptional() override { return manualFlightOptional; }
    ILogger *getLogger() override { return logger; }

    // Controller first, then estimator.
    void stopStateMachines();
    // Applies the accessory and hull selection to the parameter sets; defined with them.
    void selectParameterSets(bool hullProtection, unsigned char accessory);
    // Behaviour thread: the user's cut-out setting, handed to the next step.
    void setUserCutOut(uint8_t enable);
    // Control thread: the cut-out detections of the user's setting in the current set.
    static void applyUserCutOut(bool enable);

    // Behaviour thread: the direction of the next flip, then the checks before posting it.
    void setFlipType(uint32_t direction);
    void requestFlip();

    // Construction only: the engine's entries of the blackbox groups that are on.
    void registerTelemetry(Registry &registry);
    // The header text of the completed registry, replacing any earlier one.
    void buildBboxHeader();

    // Sends the control state as a flying-state code when that code changes.
    void notifyControlState();
    // Sends the battery percentage and the alert state when they change.
    void notifyAlerts();
    // The alert state of the two alert words, as the application knows its bits.
    static int32_t alertWord(const AlertMessages &alerts);

    int32_t stepCount() const { return stepCounter; }
    float lastFlipTimeS() const { return lastFlipTime; }
    const BlackboxRecorder *blackboxRecorder() const { return recorder; }
    LegacyData *legacyData() const { return legacy; }

  protected:
    Manager() = default;

    NotificationCallback callback;
    int32_t stepCounter = 0;
    BlackboxRecorder *recorder = nullptr;
    LegacyData *legacy = nullptr;
    float lastFlipTime = 0.0f; // s
    // The time stamp of the last sample given to the engine, for the flip request.
    PublishedTime sampleTime;
    IManualFlightCommands *manualFlightCommands = nullptr;
    IManualFlightConfig *manualFlightConfig = nullptr;
    IManualFlightOptional *manualFlightOptional = nullptr;
    ILogger *logger = nullptr;

  private:
    // What the application was last told; only the step touches it.
    uint32_t lastStateSeen = 2; // Landed
    int32_t lastStateCode = 62;
    uint32_t lastBatterySent = 0xFFFFFFFFu;
    int32_t lastAlertSent = 0;
};

} // namespace Mirel
