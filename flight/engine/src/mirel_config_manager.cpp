#include "mirel_config_manager.h"

namespace Mirel
{

ConfigManager *ConfigManager::sThis = nullptr;

ConfigManager::ConfigManager(const std::string &variant, const std::string &runningMode)
    : variant(variant), runningMode(runningMode)
{
    usrConfigAccessory.write(0);
}

} // namespace Mirel
