// Publishes the engine's own storage in the data store before any block is built: the HAL
// sample and command, the run-time data and the parameters. Every name is an Output of one of
// the two legacy nodes; the blocks that bind it later fix its direction.
#pragma once

#include "data_manager.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"

#include <Eigen/Core>

#include <string>
#include <type_traits>

namespace Mirel
{

class LegacyData
{
  public:
    LegacyData(DataManager *dataManager, DataImpl *data, ConfigManager *config);

    // ("legacy", name) as an Output of "legacyDm", kind Var.
    template <typename T>
    requires std::is_same_v<T, float> || std::is_same_v<T, bool> ||
        std::is_same_v<T, DataImpl::Vector3f>
    void bindLegacy(T *ref, const std::string &name) { declare(*ref, name); }

    // ("legacy_config", name) as an Output of "legacyCm", kind Config.
    template <typename T>
    requires std::is_same_v<T, float> || std::is_same_v<T, DataImpl::VectorXf>
    void bindLegacyConfig(T *ref, const std::string &name)
    {
        dataManager->bind(*ref, legacyCm, DataKey("legacy_config", name), DataUsage::Output,
                          DataKind::Config);
    }

    // The HAL sample record that data->acquisition points to, and nine of its fields.
    void declareHalSensorsData();
    // The HAL command record that data->command points to, and four of its fields.
    void declareHalSensorsCmd();
    // The 144 published fields of the run-time data.
    void declareRunTimeData();
    // The 361 parameters, each bound to the configuration manager's member by address.
    void declareConfigParameters();
    // The data that blocks read and nothing here may produce pass the consistency check.
    void allowUnusedData();
    void allowUnusedConfig(const std::string &name);

    DataManager *const dataManager;
    DataImpl *const data;
    ConfigManager *const config;
    const Node legacyDm{"legacyDm", NodeRole::Source, LinkType::Synchronous};
    const Node legacyCm{"legacyCm", NodeRole::Source, LinkType::Synchronous};
    // Bound under four parameter names: a filter that passes its input through.
    Eigen::VectorXf passThroughFilter;

  private:
    // Any type, for the records that have no shorthand.
    template <typename T> void declare(T &ref, const std::string &name)
    {
        dataManager->bind(ref, legacyDm, DataKey("legacy", name), DataUsage::Output, DataKind::Var);
    }
    template <typename T> void declareConfig(T &ref, const std::string &name)
    {
        dataManager->bind(ref, legacyCm, DataKey("legacy_config", name), DataUsage::Output,
                          DataKind::Config);
    }
    void allowUnused(const DataKey &key);
};

} // namespace Mirel
