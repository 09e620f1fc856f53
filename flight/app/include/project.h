/* The flight program's record of its ten feature contexts, filled by start-up; the behaviour
 * handlers reach every feature through it. */
#pragma once

struct BEHAVIOUR_context_t;
struct TIMERS_context_t;

extern "C" {

typedef struct project_t {
    struct BEHAVIOUR_context_t *behaviour;
    void *settings;
    void *acqcon;
    void *navdata;
    void *blackbox; /* null unless the blackbox is enabled */
    struct TIMERS_context_t *timers;
    void *network;
    void *vision;
    void *mass_storage;
    void *rc_driver;
} project_t;

extern project_t project;

} // extern "C"
