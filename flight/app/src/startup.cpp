// tamber-prog's start-up, called once by the standard entry point before any thread runs.
#include "startup.h"

#include <stdlib.h>

#include <iostream>

#include "acqcon.h"
#include "app_log.h"
#include "behaviour.h"
#include "blackbox.h"
#include "command_line.h"
#include "cpu_load.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "mass_storage.h"
#include "navdata.h"
#include "network.h"
#include "ozl/sup_system.h"
#include "project.h"
#include "qlog/qlogstream.h"
#include "qxsal/qxsal.h"
#include "rc_driver.h"
#include "settings.h"
#include "timers.h"
#include "vision.h"

#define TIMERS_PRIORITY 20

extern "C" {
extern int posix_argc;
extern char **posix_argv;
}

// Zero until create_features fills it, so the blackbox pointer stays null when that option is off,
// and is passed to acquisition as null.
project_t project;

namespace
{

// Exits without stopping or deleting what was already created. As it never returns, code after a
// failed check can rely on the value checked.
[[noreturn]] void fail(const char *line)
{
    APP_LOG(MAIN, SUP_LOG_ERR, "%s", line);
    exit(1);
}

void identify()
{
    if (idy_init() != 0)
        fail("Error initializing libiddy");
}

void parse_options()
{
    int result = COMMAND_LINE_Parse(posix_argc, posix_argv, &commandLine_data);
    // Help gives status 0; a refused option gives -1, which the shell sees as 255.
    if (result != COMMAND_LINE_CONTINUE)
        exit(result);
}

// The order follows the constructors' arguments: the behaviour comes before the settings, and
// timers, behaviour, settings and blackbox all come before acquisition. The network receives the
// whole project, so features created after it are not yet set when its constructor runs.
void create_features()
{
    int error = 0;
    if (TIMERS_New(&project.timers, TIMERS_PRIORITY, nullptr, nullptr) != 0)
        fail("Error initializing Timers");
    project.behaviour = BEHAVIOUR_New(&project, &error);
    if (project.behaviour == nullptr)
        fail("Error initializing Behaviour");
    project.settings = SETTINGS_New(project.behaviour, &error);
    if (project.settings == nullptr || error != 0)
        fail("Error initializing settings");
    APP_LOG(MAIN, SUP_LOG_INFO, "Version Info: %s", project.settings->software_version);
    if (commandLine_data.blackbox_enabled) {
        APP_LOG(MAIN, SUP_LOG_INFO, "Run using Blackbox");
        project.blackbox = BLACKBOX_New();
        if (project.blackbox == nullptr) {
            APP_LOG(MAIN, SUP_LOG_ERR, "Could not start blackbox");
            // A missing blackbox is not fatal. Clearing the option makes the start and the
            // shut-down skip it too.
            commandLine_data.blackbox_enabled = 0;
        }
    }
    project.acqcon = ACQCON_New(&commandLine_data, project.behaviour, project.timers,
                                project.settings, project.blackbox, &error);
    if (project.acqcon == nullptr || error != 0) {
        APP_LOG(MAIN, SUP_LOG_ERR, "Error initializing HAL Nimbral");
        // Unlike fail, abort raises SIGABRT and runs no exit handlers.
        abort();
    }
    project.navdata = NAVDATA_New(project.behaviour, project.settings, &error);
    if (project.navdata == nullptr || error != 0)
        fail("Error initializing navdata volara config");
    project.vision = VISION_Driver_New(project.behaviour, &error);
    if (project.vision == nullptr || error != 0)
        fail("Error initializing vision");
    project.network = NETWORK_New(&project, &commandLine_data, &error);
    if (error != 0)
        fail("Error initializing network");
    error = MassStorage_New(project.behaviour, &project.mass_storage, project.settings);
    // Mass storage may fail here and again at its start; both are only logged and the program goes
    // on.
    if (error != 0)
        APP_LOG(MAIN, SUP_LOG_ERR, "Error initializing mass storage %d\n", error);
    if (RC_Driver_New(&project.rc_driver, project.behaviour) != 0)
        fail("Error starting RC_Driver_New");
}

void start_features()
{
    if (BEHAVIOUR_Start(project.behaviour) != 0)
        fail("Error starting Behaviour");
    if (TIMERS_Start(project.timers) != 0)
        fail("Error starting Timers");
    if (ACQCON_Start(project.acqcon) != 0)
        fail("Error starting HAL Nimbral");
    RC_Driver_Start(project.rc_driver);
    if (NETWORK_Start(project.network) != 0)
        fail("Error starting network");
    if (VISION_Driver_Start(project.vision) != 0)
        fail("Error starting vision");
    if (commandLine_data.blackbox_enabled && BLACKBOX_Start(project.blackbox) != 0)
        fail("Error creating thread Blackbox");
    // Taken once the features above are running, so the load is measured from here and leaves out
    // their start-up. The threads are listed only when the option carried a number.
    if (commandLine_data.cpu_load) {
        CPU_Load_Snapshot(&cpu_charge_time_info);
        if (commandLine_data.cpu_load_argument != -1)
            CPU_Load_List_Threads(commandLine_data.cpu_load_argument, cpu_charge_thread_info,
                                  &thread_count);
    }
    int error = MassStorage_Start(project.mass_storage);
    if (error != 0)
        APP_LOG(MAIN, SUP_LOG_ERR, "Error initializing mass storage %d\n", error);
}

} // namespace

// Runs on the main thread, and the order of the steps carries meaning. The instance lock is taken
// before the options are read, so a second instance exits even when asked only for help.
extern "C" void sup_system_startup(void)
{
    STARTUP_Lock_Memory();
    identify();
    STARTUP_Single_Instance();
    // From here on, text written to std::cerr goes to the log.
    std::cerr.rdbuf(qlog::QlogstreamCerr);
    parse_options();
    // Initialised before any feature starts, so that no thread can wait on an unprepared flag. The
    // shut-down sets it under the same option.
    if (commandLine_data.cpu_load)
        sup_flag_init(&flag_cpu_charge);
    QXSAL_Print_SetCallback(STARTUP_QX_Print);
    char build_product[SYS_PROP_VALUE_MAX];
    sys_prop_get("ro.vantor.build.product", build_product, "");
    // Installed before the features exist: a signal during their creation is recorded, and the
    // semaphore keeps the wake-up until the shut-down thread starts.
    STARTUP_Install_Signal_Handlers(build_product);
    create_features();
    start_features();
    STARTUP_Start_Shutdown_Thread();
}
