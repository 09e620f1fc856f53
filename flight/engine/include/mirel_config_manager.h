// The engine's configuration: the user settings shared with the application threads and the
// two inputs of the accessory and hull selection. Reading the configuration files and the
// parameter catalogue join this object as they are built.
#pragma once

#include "async_input.h"
#include "var.h"

#include <string>

namespace Mirel
{

class ConfigManager
{
  public:
    // The local manager "data_manager" must exist: the settings join the current one. Leaves
    // accessory 0 pending, so that the first step selects the parameter sets.
    ConfigManager(const std::string &variant, const std::string &runningMode);
    ConfigManager(const ConfigManager &) = delete;
    ConfigManager &operator=(const ConfigManager &) = delete;

    static ConfigManager *sThis;
    static ConfigManager *get() { return sThis; }

    const std::string variant;
    const std::string runningMode;
    // An int inside the HAL object, kept and never read.
    int *halObjectValue = nullptr;

    Var<float, 0> usrConfigMaxAltitude{"usrConfigMaxAltitude", 0, nullptr};
    Var<float, 0> usrConfigMaxTilt{"usrConfigMaxTilt", 0, nullptr};
    Var<float, 0> usrConfigVerticalSpeed{"usrConfigVerticalSpeed", 0, nullptr};
    Var<float, 0> usrConfigRotationSpeed{"usrConfigRotationSpeed", 0, nullptr}; // rad/s
    Var<bool, 0> usrConfigEnableAutoBankedTurn{"usrConfigEnableAutoBankedTurn", 0, nullptr};
    Var<float, 0> usrThrottleTrim{"usrThrottleTrim", 0, nullptr};

    AsyncInput<bool> usrConfigHullProtection;
    AsyncInput<unsigned char> usrConfigAccessory;
};

} // namespace Mirel
