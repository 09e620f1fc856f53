/*
 * Ends the program in one fixed sequence: an optional CPU load report, then the stop steps, then
 * the delete steps, then exit. Two tables hold the steps and one loop runs them, logging each line
 * before its call so that the log shows which step was under way if one hangs. The steps work on
 * the global project that start-up filled, and the parsed options decide which of them run.
 */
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
#include "vision.h"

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
    // Set only after the report has returned; the delay that follows gives the released threads
    // time to move on before the features are stopped.
    sup_flag_set(&flag_cpu_charge, 1);
    sup_thread_delay(1);
}

/* One step of the shut-down: the line logged before it, and the call. */
struct step {
    const char *line;
    // A plain function pointer, so the lambdas in the tables cannot capture and must reach the
    // features through the global project.
    void (*call)();
    // Skips the step when the blackbox is off. Start-up also clears that option when the blackbox
    // could not be created, so its null context is not passed on.
    bool blackbox_only;
};

// Order matters: acquisition was created with the blackbox, the behaviour and the timers, so it
// stops before these three.
const step stops[] = {
    {"Stopping thread Navdata Volara...\n", [] { NAVDATA_Volara_Stop(project.navdata); }, false},
    {"Stopping thread Vision...", [] { VISION_Driver_Stop(project.vision); }, false},
    {"Stopping thread Mass Storage...", [] { MassStorage_Stop(project.mass_storage); }, false},
    {"Stopping RC_Driver...", [] { RC_Driver_Stop(project.rc_driver); }, false},
    {"Stopping thread Network...", [] { NETWORK_Stop(project.network); }, false},
    {"Stopping thread Acquisition...", [] { ACQCON_Stop(project.acqcon); }, false},
    {"Stopping thread Blackbox...", [] { BLACKBOX_Stop(project.blackbox); }, true},
    {"Stopping thread Behaviour...", [] { BEHAVIOUR_Stop(project.behaviour); }, false},
    {"Stopping thread Timers...", [] { TIMERS_Stop(project.timers); }, false},
};

/* Mass storage has no delete: its context stays allocated. */
const step deletes[] = {
    {"Deleting strucures of thread Volara...", [] { NAVDATA_Delete(&project.navdata); }, false},
    {"Deleting strucures of thread Vision...", [] { VISION_Driver_Delete(&project.vision); },
     false},
    {"Deleting RC_Driver...", [] { RC_Driver_Delete(&project.rc_driver); }, false},
    {"Deleting strucures of thread Network...", [] { NETWORK_Delete(&project.network); }, false},
    {"Deleting strucures of thread Mass Storage...", [] {}, false},
    {"Deleting strucures of thread Settings...", [] { SETTINGS_Delete(&project.settings); }, false},
    {"Deleting strucures of thread Behaviour...", [] { BEHAVIOUR_Delete(&project.behaviour); },
     false},
    {"Deleting strucures of thread Timers...", [] { TIMERS_Delete(&project.timers); }, false},
    {"Deleting strucures of thread HAL Nimbral...", [] { ACQCON_Delete(&project.acqcon); }, false},
    {"Deleting strucures of thread Blackbox", [] { BLACKBOX_Delete(&project.blackbox); }, true},
};

template <size_t N> void run(const char *title, const step (&steps)[N])
{
    APP_LOG(MAIN, SUP_LOG_INFO, "%s", title);
    for (const step &s : steps) {
        if (s.blackbox_only && !commandLine_data.blackbox_enabled)
            continue;
        APP_LOG(MAIN, SUP_LOG_INFO, "%s", s.line);
        s.call();
    }
}

} // namespace

// Deleting begins only after every stop call has returned. It is meant to run once, and the signal
// handlers let only the first signal through to it.
void STARTUP_Shutdown(void)
{
    report_cpu_load();
    run("STOP ALL", stops);
    run("DELETE ALL", deletes);
    APP_LOG(MAIN, SUP_LOG_INFO, "Au revoir.");
    exit(0);
}
