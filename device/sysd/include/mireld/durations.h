/* Every wait of the daemon, in one table that a test may scale. */
#ifndef MIRELD_DURATIONS_H
#define MIRELD_DURATIONS_H
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

struct mireld_duration_table {
    int32_t watchdog_ms;          /* idle without a connection before power-off */
    int32_t storage_idle_ms;      /* exported storage without access before eject */
    int32_t storage_led_ms;       /* at most one access LED per this */
    int32_t button_next_press_ms; /* released: a further press within this continues */
    int32_t button_long_ms;
    int32_t button_very_long_ms;
    int32_t button_abandon_ms;
    int32_t button_tick_ms; /* button thread's wake-up while a press runs */
    int32_t debounce_ms;
    int32_t service_stop_ms; /* telemexd, tamber-prog */
    int32_t fvt_service_stop_ms;
    int32_t all_services_stop_ms;
    int32_t logbundle_stop_ms;
    int32_t logbundle_run_ms;
    int32_t qlogcatd_ms;
    int32_t modprobe_ms;
    int32_t gadget_settle_ms;
    int32_t trigger_retry_ms;
    int32_t camera_restart_ms; /* camera bridge kept off before powering it again */
    int32_t camera_poll_ms;    /* camera node checks; settling after the bridge marker */
    int32_t vision_stop_ms;    /* vision's own stop before the bridge goes off */
    int32_t dhcp_stop_ms;
    int32_t accessory_read_ms; /* each byte of an accessory's version answer */
};

/* The table in use; starts at the product's values. */
extern struct mireld_duration_table mireld_durations;
/* Multiplies every entry by num / den (at least 1 ms each); from the product's values. */
void mireld_durations_scale(int32_t num, int32_t den);

#ifdef __cplusplus
}
#endif
#endif
