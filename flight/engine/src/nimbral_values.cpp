/*
 * C entry points that read the engine's estimates and change its commands and settings. Each one
 * first looks the engine up under its own name and changes nothing without one. Entries that touch
 * plain DataImpl fields hold a StepLock meanwhile, whereas vision data goes through cached values
 * and settings go through the ConfigManager's items.
 */
#include "nimbral.h"

#include "estimator_manager_impl.h"
#include "math_utils.h"
#include "mirel_config_manager.h"
#include "mirel_data_impl.h"
#include "mirel_manager.h"
#include "nimbral_engine.h"
#include "nimbral_log.h"
#include "singleton.h"

namespace
{

// The run-time data, or null before NIMBRAL_new.
Mirel::DataImpl *runTimeData(const char *entry)
{
    // The engine is checked first, so the singleton is not asked for before an engine exists.
    return nimbral::engine(entry) == nullptr ? nullptr : Singleton<Mirel::DataImpl>::get();
}

Mirel::ConfigManager *configuration(const char *entry)
{
    return nimbral::engine(entry) == nullptr ? nullptr : Mirel::ConfigManager::get();
}

constexpr unsigned LAST_ACCESSORY = 5;

} // namespace

extern "C" {

int NIMBRAL_get_controller_state(void)
{
    Mirel::DataImpl *data = runTimeData(__func__);
    if (data == nullptr)
        return nimbral::NO_ENGINE;
    nimbral::StepLock lock;
    return static_cast<int>(data->controller_current_state);
}

// Without an engine the outputs keep what the caller had in them, so set them beforehand. All
// eight pointers must be valid.
void NIMBRAL_get_navdata_values(float *altitudeVision, float *roll, float *pitch, float *yaw,
                                float *gyroX, float *gyroY, float *gyroZ, int32_t *halReadCount)
{
    Mirel::DataImpl *data = runTimeData(__func__);
    if (data == nullptr)
        return;
    // One copy is taken so that the eight outputs come from the same cached value.
    const DataForVision navdata = data->data_for_vision.getCachedValue();
    *altitudeVision = navdata.altitudeVisionM;
    *roll = navdata.eulerAnglesRad[0];
    *pitch = navdata.eulerAnglesRad[1];
    *yaw = navdata.eulerAnglesRad[2];
    *gyroX = navdata.integratedGyrosRad[0];
    *gyroY = navdata.integratedGyrosRad[1];
    *gyroZ = navdata.integratedGyrosRad[2];
    *halReadCount = navdata.halReadCount;
}

void NIMBRAL_get_altitude_and_speed(float *altitude, float *vx, float *vy, float *vz)
{
    Mirel::DataImpl *data = runTimeData(__func__);
    if (data == nullptr)
        return;
    // Held across the four reads, so no other holder of the lock can change the altitude or a
    // speed between them.
    nimbral::StepLock lock;
    *altitude = data->estimator_altitude;
    *vx = data->estimator_v_horz_m_s(0);
    *vy = data->estimator_v_horz_m_s(1);
    *vz = data->estimator_v_horz_m_s(2);
}

void NIMBRAL_set_vision_data(float flowX, float flowY, float flowZ, uint8_t valid, float quality)
{
    if (Mirel::DataImpl *data = runTimeData(__func__))
        data->data_from_vision.setCachedValue(
            DataFromVision{{flowX, flowY, flowZ}, valid, quality});
}

void NIMBRAL_reset_battery_estimator(void)
{
    if (nimbral::engine(__func__) != nullptr) {
        nimbral::StepLock lock;
        Singleton<Mirel::EstimatorManagerImpl>::get()->resetBatteryToFullCharge();
    }
}

void NIMBRAL_clear_battery_alerts(void)
{
    if (Mirel::DataImpl *data = runTimeData(__func__)) {
        nimbral::StepLock lock;
        data->mAlertMessages.batteryAlerts = 0;
    }
}

void NIMBRAL_set_accessory_input(int accessory)
{
    Mirel::ConfigManager *config = configuration(__func__);
    if (config == nullptr)
        return;
    // The cast turns negative numbers into huge ones, so one comparison covers both ends: 5
    // passes, while 6 and -1 both become 0.
    if (static_cast<unsigned>(accessory) > LAST_ACCESSORY) {
        NIMBRAL_LOG(LOG_WARNING, "From Mirel manager: Accessory input unknown, set to none");
        accessory = 0;
    }
    config->usrConfigAccessory.write(static_cast<unsigned char>(accessory));
}

void NIMBRAL_set_hull_protection(uint8_t on)
{
    if (Mirel::ConfigManager *config = configuration(__func__))
        config->usrConfigHullProtection.write(on != 0);
}

void NIMBRAL_set_user_config_cut_out(uint8_t enable)
{
    if (Mirel::Manager *manager = nimbral::engineManager(__func__))
        manager->setUserCutOut(enable);
}

void NIMBRAL_set_user_config_throttle_trim(float trim)
{
    Mirel::ConfigManager *config = configuration(__func__);
    if (config == nullptr)
        return;
    config->usrThrottleTrim.setValue(trim);
    NIMBRAL_LOG(LOG_INFO, "setUserConfigThrottleTrim command");
    NIMBRAL_LOG(LOG_INFO, "usrThrottleTrim = %f", static_cast<double>(trim));
}

void NIMBRAL_plane_mode_pcmd_command(uint8_t flag, float, float yaw)
{
    Mirel::DataImpl *data = runTimeData(__func__);
    if (data == nullptr)
        return;
    nimbral::StepLock lock;
    float maximum = Mirel::ConfigManager::get()->usrConfigRotationSpeed.value;
    data->usr_cmd_flag = flag;
    // The stick is limited to -1..1 before scaling. With a maximum of 3, a yaw of 0.5 gives 1.5
    // and a yaw of 2 gives 3.
    data->usr_cmd_yaw = Nimbral::Utils::saturateSymmetric(yaw, 1.0f) * maximum;
}

void NIMBRAL_flip_command(uint32_t direction)
{
    Mirel::Manager *manager = nimbral::engineManager(__func__);
    if (manager == nullptr)
        return;
    // The direction goes in before the request, so that the flip does not start with an earlier
    // one.
    manager->setFlipType(direction);
    manager->requestFlip();
}

} // extern "C"
