// A data store holding the engine's own run-time data, declared as the engine declares it
// before it builds any block.
#pragma once

#include "hal_records.h"
#include "libvar_global_manager.h"
#include "mirel_legacy_data.h"
#include "singleton.h"

struct EngineLegacyStore {
    EngineLegacyStore()
    {
        data->acquisition = &sample;
        data->command = &command;
        legacy.declareHalSensorsData();
        legacy.declareHalSensorsCmd();
        legacy.declareRunTimeData();
    }
    static Node blockNode(const char *name)
    {
        return {name, NodeRole::Internal, LinkType::Synchronous};
    }

    // The engine's shared state joins the local manager of the settings.
    const bool localManager =
        (Libvar::GlobalManager::getInstance().createLocalManager("data_manager"), true);
    HAL_acquisition_t sample{};
    HAL_command_t command{};
    DataManager store;
    Mirel::DataImpl *data = Singleton<Mirel::DataImpl>::get();
    Mirel::LegacyData legacy{&store, data, nullptr};
};
