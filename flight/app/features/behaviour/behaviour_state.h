/* What the behaviour handlers keep between messages: the drone state they share and the last
 * values they reported. Touched by the behaviour thread only, except where a field says so. */
#pragma once

#include <stdint.h>
#include <time.h>

/* Flying states as the phone sees them. */
enum {
    BEHAVIOUR_FLYING_LANDED = 0,
    BEHAVIOUR_FLYING_TAKING_OFF = 1,
    BEHAVIOUR_FLYING_HOVERING = 2,
    BEHAVIOUR_FLYING_FLYING = 3,
    BEHAVIOUR_FLYING_LANDING = 4,
    BEHAVIOUR_FLYING_EMERGENCY = 5,
    BEHAVIOUR_FLYING_INIT = 7,
};

/* Bits of the engine's alert word. */
enum {
    BEHAVIOUR_ALERT_BATTERY_LOW = 1 << 0,
    BEHAVIOUR_ALERT_BATTERY_CRITICAL = 1 << 1,
    BEHAVIOUR_ALERT_BATTERY_SHUTDOWN = 1 << 2,
    BEHAVIOUR_ALERT_USER_EMERGENCY = 1 << 3,
    BEHAVIOUR_ALERT_TOO_MUCH_ANGLE = 1 << 4,
    BEHAVIOUR_ALERT_CUT_OUT = 1 << 5,
    BEHAVIOUR_ALERT_FLYAWAY = 1 << 6,
};

/* Bits of the sensors state: a cleared bit marks a defective sensor. */
enum {
    BEHAVIOUR_SENSOR_IMU = 0,
    BEHAVIOUR_SENSOR_BAROMETER = 1,
    BEHAVIOUR_SENSOR_ULTRASOUND = 2,
    BEHAVIOUR_SENSOR_GPS = 3,
    BEHAVIOUR_SENSOR_MAGNETOMETER = 4,
    BEHAVIOUR_SENSOR_VERTICAL_CAMERA = 5,
    BEHAVIOUR_SENSOR_COUNT = 6,
};

#define BEHAVIOUR_ANIMATION_SLOTS 4
#define BEHAVIOUR_FIRST_ANIMATION_SLOT 10
#define BEHAVIOUR_PROPERTY_TEXT 92

typedef struct BEHAVIOUR_drone_state_t {
    int32_t usb_unplugged; /* 1 at creation */
    uint8_t battery_percentage;
    int32_t alert_word;
    int32_t flyaway;
    int32_t flying_state;
    int32_t flight_mode;
    uint8_t animations[BEHAVIOUR_ANIMATION_SLOTS];
    int32_t current_animation_slot; /* 10 to 13, 0 when none */
    uint8_t sensors;                /* all bits set at creation */
    int32_t gear_box_state;
} BEHAVIOUR_drone_state_t;

/* The media counts last reported for a storage. */
typedef struct BEHAVIOUR_media_counts_t {
    uint16_t photos;
    uint16_t videos;
    uint16_t raws;
} BEHAVIOUR_media_counts_t;

typedef struct BEHAVIOUR_kept_t {
    char flying_property[BEHAVIOUR_PROPERTY_TEXT]; /* last "flying.state" written */
    int32_t logged_flying_state;                   /* last recorded in the flight log, -1 none */
    /* The clock being set: year and hour -1 until messages 51 and 52 gave them. */
    struct tm clock;
    int32_t clock_offset_minutes; /* east positive */
    uint8_t shutdown_ticks;
    /* The storage content last sent by the periodic report: -1 counts before the first. */
    int32_t storage_counts[2];
    BEHAVIOUR_media_counts_t run_media;
} BEHAVIOUR_kept_t;

/* Creation values of both. */
void BEHAVIOUR_State_Init(BEHAVIOUR_drone_state_t *drone, BEHAVIOUR_kept_t *kept);
