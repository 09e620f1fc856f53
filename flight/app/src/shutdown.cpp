#include "startup.h"

#include <stdlib.h>

#include "acqcon.h"
#include "app_log.h"
#include "behaviour.h"
#include "blackbox.h"
#include "command_line.h"
#include "cpu_load.h"
#include "mass_storage.h"
#include "navdata.h"
#include "network.h"
#include "ozl/sup_time.h"
#include "project.h"
#include "rc_driver.h"
#include "settings.h"
#include "timers.h"
#include "vision_driver.h"

namespace
{

/* Part of the one shut-down, so every way into it releases the threads that wait for the
 * report. */
void report_cpu_load()
{
    if (!commandLine_data.cpu_load)
        return;
    sup_thread_delay(5);
    CPU_Load_Report(&cpu_charge_time_info, commandLine_data.cpu_load_argument,
                    cpu_charge_thread_info);
    sup_flag_set(&flag_cpu_charge, 1);
    sup_thread_delay(1);
}

void stop_all()
{
    APP_LOG(MAIN, SUP_LOG_INFO, "STOP ALL");
    APP_LOG(MAIN, SUP_LOG_INFO, "Stopping thread Navdata Volara...\n");
    NAVDATA_Volara_Stop(project.navdata);
    APP_LOG(MAIN, SUP_LOG_INFO, "Stopping thread Vision...");
    VISION_Driver_Stop(project.vision);
    APP_LOG(MAIN, SUP_LOG_INFO, "Stopping thread Mass Storage...");
    MassStorage_Stop(project.mass_storage);
    APP_LOG(MAIN, SUP_LOG_INFO, "Stopping RC_Driver...");
    RC_Driver_Stop(project.rc_driver);
    APP_LOG(MAIN, SUP_LOG_INFO, "Stopping thread Network...");
    NETWORK_Stop(project.network);
    APP_LOG(MAIN, SUP_LOG_INFO, "Stopping thread Acquisition...");
    ACQCON_Stop(project.acqcon);
    if (commandLine_data.blackbox_enabled) {
        APP_LOG(MAIN, SUP_LOG_INFO, "Stopping thread Blackbox...");
        BLACKBOX_Stop(project.blackbox);
    }
    APP_LOG(MAIN, SUP_LOG_INFO, "Stopping thread Behaviour...");
    BEHAVIOUR_Stop(project.behaviour);
    APP_LOG(MAIN, SUP_LOG_INFO, "Stopping thread Timers...");
    TIMERS_Stop(project.timers);
}

void delete_all()
{
    APP_LOG(MAIN, SUP_LOG_INFO, "DELETE ALL");
    APP_LOG(MAIN, SUP_LOG_INFO, "Deleting strucures of thread Volara...");
    NAVDATA_Delete(&project.navdata);
    APP_LOG(MAIN, SUP_LOG_INFO, "Deleting strucures of thread Vision...");
    VISION_Driver_Delete(&project.vision);
    APP_LOG(MAIN, SUP_LOG_INFO, "Deleting RC_Driver...");
    RC_Driver_Delete(&project.rc_driver);
    APP_LOG(MAIN, SUP_LOG_INFO, "Deleting strucures of thread Network...");
    NETWORK_Delete(&project.network);
    /* Mass storage has no delete: its context stays allocated. */
    APP_LOG(MAIN, SUP_LOG_INFO, "Deleting strucures of thread Mass Storage...");
    APP_LOG(MAIN, SUP_LOG_INFO, "Deleting strucures of thread Settings...");
    SETTINGS_Delete(&project.settings);
    APP_LOG(MAIN, SUP_LOG_INFO, "Deleting strucures of thread Behaviour...");
    BEHAVIOUR_Delete(&project.behaviour);
    APP_LOG(MAIN, SUP_LOG_INFO, "Deleting strucures of thread Timers...");
    TIMERS_Delete(&project.timers);
    APP_LOG(MAIN, SUP_LOG_INFO, "Deleting strucures of thread HAL Nimbral...");
    ACQCON_Delete(&project.acqcon);
    if (commandLine_data.blackbox_enabled) {
        APP_LOG(MAIN, SUP_LOG_INFO, "Deleting strucures of thread Blackbox");
        BLACKBOX_Delete(&project.blackbox);
    }
}

} // namespace

void STARTUP_Shutdown(void)
{
    report_cpu_load();
    stop_all();
    delete_all();
    APP_LOG(MAIN, SUP_LOG_INFO, "Au revoir.");
    exit(0);
}
