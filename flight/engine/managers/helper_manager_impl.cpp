/*
 * Checks the barometer at each step and, at the first defect, tells the application and the
 * controller's state machine. The report is made once: nothing here arms it again.
 */
#include "helper_manager_impl.h"

#include "controller_manager_impl.h"
#include "data_manager_singleton.h"
#include "helper_blocks.h"
#include "mirel_data_impl.h"
#include "nimbral_log.h"
#include "notification_codes.h"
#include "singleton.h"

namespace Mirel
{

HelperManagerImpl::HelperManagerImpl()
    : blocks(std::make_unique<HelperBlocks>(*Generic::DataManagerSingleton::get()))
{
}

// Defined here because unique_ptr needs the complete HelperBlocks type to delete it.
HelperManagerImpl::~HelperManagerImpl() = default;

void HelperManagerImpl::compute()
{
    blocks->baro.checkDefective();
    if (!barometerReportPending || !Singleton<DataImpl>::get()->barometerIsDefective)
        return;
    // Cleared before reporting, so a defect that lasts or returns is not sent at every step,
    // unlike the IMU's, which is reported anew after each recovery.
    barometerReportPending = false;
    int32_t defective = DEFECTIVE_SENSOR_BAROMETER;
    notify(NOTIFY_SENSOR_DEFECTIVE, &defective, sizeof defective);
    Singleton<ControllerManagerImpl>::get()->postEvent(controller::EVT_BAROMETER_DEFECTIVE);
    NIMBRAL_LOG(LOG_ERR, "Barometer is defective");
}

void HelperManagerImpl::setCallback(void *context, ManagerCallback function)
{
    callback = {context, function};
}

void HelperManagerImpl::notify(uint32_t code, const void *payload, int32_t size) const
{
    callback.send(code, payload, size);
}

} // namespace Mirel
