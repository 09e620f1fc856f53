// The flight engine's top object as the application sees it. This holds what the engine hands
// out (its command interfaces, its logger, its notifications); the engine's construction, its
// step and the callback registration are the flight managers' own.
#pragma once

#include "i_manager.h"
#include "registry.h"

#include <string>

namespace Mirel
{

// The blackbox recorder the engine owns: the common registry and the recording's header text.
struct BlackboxRecorder {
    Registry *registry = nullptr;
    std::string header;
};

class Manager : public IManager
{
  public:
    // Deletes the recorded telemetry entries and the recorder; nothing else is released.
    ~Manager() override;

    void notify(uint32_t code, const void *payload, int32_t size) override;
    IManualFlightCommands *getManualFlightCommands() override { return manualFlightCommands; }
    IManualFlightConfig *getManualFlightConfig() override { return manualFlightConfig; }
    void *getReservedInterface() override { return nullptr; }
    IManualFlightOptional *getManualFlightOptional() override { return manualFlightOptional; }
    ILogger *getLogger() override { return logger; }

  protected:
    Manager() = default;

    void *callbackContext = nullptr;
    ManagerCallback callback = nullptr;
    BlackboxRecorder *recorder = nullptr;
    IManualFlightCommands *manualFlightCommands = nullptr;
    IManualFlightConfig *manualFlightConfig = nullptr;
    IManualFlightOptional *manualFlightOptional = nullptr;
    ILogger *logger = nullptr;
};

} // namespace Mirel
