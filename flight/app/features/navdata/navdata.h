/* Flight-log recorder: opens a run when the behaviour says so and writes the engine's values
 * every 500 ms and the application's values as they come, all on its thread "NavdataSend". */
#pragma once

#include <stdint.h>

#include <atomic>

#include "behaviour.h"
#include "nav_data_manager.h"
#include "ozl/sup_mbox2.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_thread.h"

#define NAVDATA_MESSAGE_SIZE 56
#define NAVDATA_MAILBOX_CAPACITY 128
#define NAVDATA_SAMPLE_PERIOD_MS 500
#define NAVDATA_BATCH_MAX 8
#define NAVDATA_STACK 32768
#define NAVDATA_TEXT_MAX 51
#define NAVDATA_VALUE_MAX 32

/* Message ids. */
enum {
    NAVDATA_START = 0,
    NAVDATA_STOP = 1,
    NAVDATA_CONTROLLER_NAME = 2,
    NAVDATA_CONTROLLER_TYPE = 3,
    NAVDATA_SETDATA = 4,
    NAVDATA_DEV_STYLE = 5,
    NAVDATA_DEV_ACCESSORY = 6,
};

/* Recorder states. */
enum {
    NAVDATA_STATE_IDLE = 0,
    NAVDATA_STATE_RUNNING = 1,
    NAVDATA_STATE_DELETING = 2,
};

/* Results. */
enum {
    NAVDATA_ERR_ACCESSORY = -993,
    NAVDATA_ERR_STYLE = -994,
    NAVDATA_ERR_CONTROLLER_TYPE = -995,
    NAVDATA_ERR_CONTROLLER_NAME = -996,
    NAVDATA_ERR_DEVICE_INFOS = -997,
    NAVDATA_ERR_WRITER = -999,
    NAVDATA_ERR_ALLOC = -1000,
};

struct SETTINGS_context_t;

extern "C" {

typedef struct NAVDATA_message_t {
    uint32_t id;
    union {
        struct {
            uint8_t origin;
            uint8_t pad[3];
            uint32_t storage;
        } start;
        char text[NAVDATA_TEXT_MAX + 1];
        struct {
            int32_t data_id;
            uint32_t size;
            uint8_t value[NAVDATA_VALUE_MAX];
        } set_data;
        int32_t value;
    } u;
} NAVDATA_message_t;

static_assert(sizeof(NAVDATA_message_t) == NAVDATA_MESSAGE_SIZE, "a recorder message is 56 bytes");

typedef struct NAVDATA_context_t {
    NAV_DATA_MANAGER_t *writer;
    /* The writer's lock: the recorder thread samples into it while the behaviour sets its
     * texts and the shut-down stops it. */
    sup_mutex writer_lock;
    std::atomic<int32_t> state;
    char run_uuid[VOLARA_UUID_SIZE];
    char run_date[VOLARA_DATE_SIZE];
    BEHAVIOUR_context_t *behaviour;
    sup_mbox2 *mailbox;
    sup_thread thread;
    sup_thread_handle handle;
    int64_t last_sample_ms;
} NAVDATA_context_t;

NAVDATA_context_t *NAVDATA_New(BEHAVIOUR_context_t *behaviour, struct SETTINGS_context_t *settings,
                               int *error);
void NAVDATA_Delete(NAVDATA_context_t **context);

/* Posting, from any thread; never waits (a full mailbox is logged). */
void NAVDATA_Post_Start(sup_mbox2 *mailbox, uint8_t origin, uint32_t storage);
void NAVDATA_Post_Stop(sup_mbox2 *mailbox);
void NAVDATA_Post_Controller_Name(sup_mbox2 *mailbox, const char *text);
void NAVDATA_Post_Controller_Type(sup_mbox2 *mailbox, const char *text);
void NAVDATA_Post_SetData(sup_mbox2 *mailbox, int32_t data_id, uint32_t size, const void *value);
void NAVDATA_Post_Dev_Style(sup_mbox2 *mailbox, int32_t style);
void NAVDATA_Post_Dev_Accessory(sup_mbox2 *mailbox, int32_t accessory);

/* Handlers: on the recorder thread (the behaviour also calls the controller ones). */
int NAVDATA_Volara_Start(NAVDATA_context_t *context, uint8_t origin, uint32_t storage);
int NAVDATA_Volara_Stop(NAVDATA_context_t *context);
int NAVDATA_Set_Controller_Name(NAVDATA_context_t *context, const char *text);
int NAVDATA_Set_Controller_Type(NAVDATA_context_t *context, const char *text);
int NAVDATA_Set_Device_Style(NAVDATA_context_t *context, int32_t style);
int NAVDATA_Set_Device_Accessory(NAVDATA_context_t *context, int32_t accessory);
int NAVDATA_Set_Data(NAVDATA_context_t *context, const NAV_DATA_entry_t *list, int count);
/* One step of the thread: 0, or -1 when the mailbox failed (the thread ends). */
int NAVDATA_Volara_Process(NAVDATA_context_t *context);

} // extern "C"
