#include "mirel_data_impl.h"

#include "libvar_global_manager.h"

namespace Mirel
{

DataImpl::DataImpl()
    : varManager(Libvar::GlobalManager::getInstance().getLocalManager("data_manager"))
{
    // A fixed-size vector has no zero of its own, and a list starts empty.
    estimator_drone_position_m.value.setZero();
    estimator_drone_position_m.cachedValue.setZero();
    for (auto *list : {&video_gyro_x_unbias, &video_gyro_y_unbias, &video_gyro_z_unbias})
        list->value.assign(1, 0.0f);
    usr_config_flight_without_shell.value = true;
}

void DataImpl::sync()
{
    varManager->sync();
}

} // namespace Mirel
