// The user's cut-out setting. The behaviour thread only hands it over; the control thread
// changes the detections at the start of its next step, so the three flags always change
// together and never while the accessory selection replaces their set.
#include "mirel_manager.h"

#include "mirel_config_manager.h"
#include "nimbral_log.h"

namespace Mirel
{

void Manager::setUserCutOut(uint8_t enable)
{
    if (enable != 0)
        NIMBRAL_LOG(LOG_INFO, "Enable user cut out");
    else
        NIMBRAL_LOG(LOG_INFO, "Disable user cut out");
    ConfigManager::get()->userCutOutInput.write(enable != 0);
}

void Manager::applyUserCutOut(bool enable)
{
    ConfigManager &config = *ConfigManager::get();
    config.userEnabledCutOut = enable;
    // A missing variant is added with every detection on.
    config.cutOutDetectionConfig =
        config.cutOutDetectionConfigSet.select(enable ? "Enabled" : "Disabled");
}

} // namespace Mirel
