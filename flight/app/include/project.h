/* The flight program's record of its ten feature contexts, filled by start-up; the behaviour
 * handlers reach every feature through it. */
#pragma once

struct BEHAVIOUR_context_t;
struct SETTINGS_context_t;
struct ACQCON_context_t;
struct NAVDATA_context_t;
struct BLACKBOX_context_t;
struct TIMERS_context_t;
struct NETWORK_context_t;
struct VISION_context_t;
struct MassStorage_context_t;
struct RC_DriverContext;

extern "C" {

typedef struct project_t {
    struct BEHAVIOUR_context_t *behaviour;
    struct SETTINGS_context_t *settings;
    struct ACQCON_context_t *acqcon;
    struct NAVDATA_context_t *navdata;
    struct BLACKBOX_context_t *blackbox; /* null unless the blackbox is enabled */
    struct TIMERS_context_t *timers;
    struct NETWORK_context_t *network;
    struct VISION_context_t *vision;
    struct MassStorage_context_t *mass_storage;
    struct RC_DriverContext *rc_driver;
} project_t;

extern project_t project;

} // extern "C"
