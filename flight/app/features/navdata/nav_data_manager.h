/* The flight-log file writer: run files of a JSON header, a NUL and fixed-size records, named by
 * product, date and uuid, kept under a ".temp" name while open, validated when closed or found
 * left over. Runs on the recorder's thread, except the controller setters. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <mutex>

#define VOLARA_DESCRIPTOR_COUNT 21
#define VOLARA_RECORD_SIZE 83
#define VOLARA_HEADER_MAX 2048
#define VOLARA_RUN_PATH_MAX 99
#define VOLARA_UUID_SIZE 33
#define VOLARA_DATE_SIZE 24
#define VOLARA_TEMP_SUFFIX ".temp"
#define VOLARA_TINKR_FOLDER "/data/ftp/internal_000/Debug/current/"
#define VOLARA_TINKR_FILE VOLARA_TINKR_FOLDER "tinkr_extra_info.txt"

/* Data ids. */
enum {
    VOLARA_ID_TIME = 1000,
    VOLARA_ID_BATTERY_LEVEL = 1001,
    VOLARA_ID_FLYING_STATE = 2000,
    VOLARA_ID_ALERT_STATE = 2001,
};

/* Writer states. */
enum {
    NAV_DATA_MANAGER_IDLE = 0,
    NAV_DATA_MANAGER_CREATED = 1,
    NAV_DATA_MANAGER_RUNNING = 2,
};

/* Results. */
enum {
    NAV_DATA_MANAGER_ERR_ARG = -1,
    NAV_DATA_MANAGER_ERR_RECORD = -989,
    NAV_DATA_MANAGER_ERR_HEADER = -990,
    NAV_DATA_MANAGER_ERR_CREATE = -991,
    NAV_DATA_MANAGER_ERR_FOLDER = -993,
    NAV_DATA_MANAGER_ERR_ORIGIN = -994,
    NAV_DATA_MANAGER_ERR_STATE = -995,
    NAV_DATA_MANAGER_ERR_KEY = -996,
    NAV_DATA_MANAGER_ERR_DATE = -997,
    NAV_DATA_MANAGER_ERR_EMPTY = -998,
    NAV_DATA_MANAGER_ERR_TABLE = -999,
    NAV_DATA_MANAGER_ERR_ALLOC = -1000,
};

/* Descriptor types. */
enum {
    VOLARA_TYPE_INTEGER = 0,
    VOLARA_TYPE_STRING = 1,
    VOLARA_TYPE_BOOLEAN = 2,
    VOLARA_TYPE_DOUBLE = 3,
    VOLARA_TYPE_FLOAT = 4,
};

extern "C" {

typedef struct VOLARA_run_descriptor {
    int32_t data_id;
    char name[32];
    uint32_t type;
    uint32_t size;
    uint8_t *value;
} VOLARA_run_descriptor;

typedef struct VOLARA_header_t {
    char version[10];
    char date[23];
    uint16_t product_id;
    char serial_number[19];
    char hardware_version[16];
    char software_version[16];
    char uuid[33];
    char controller_model[51];
    char controller_application[51];
    int32_t product_style;
    int32_t product_accessory;
    int32_t run_origin;
} VOLARA_header_t;

/* One value handed to the writer. */
typedef struct NAV_DATA_entry_t {
    int32_t data_id;
    uint32_t size;
    const void *value;
} NAV_DATA_entry_t;

typedef struct NAV_DATA_MANAGER_t {
    FILE *run_file;
    char run_path[VOLARA_RUN_PATH_MAX + 1];
    int32_t state;
    VOLARA_header_t header;
    VOLARA_run_descriptor *descriptors;
    int32_t descriptor_count;
    int32_t record_size;
    uint64_t run_start_us;
    uint32_t product;
    uint8_t kept_flying_state;
    uint8_t kept_alert_state;
    /* The battery is reported only when it changes: a run that starts between two reports
     * records the last one rather than 0. */
    int32_t kept_battery_level;
    std::mutex header_lock; /* the controller setters against the header's writing */
} NAV_DATA_MANAGER_t;

NAV_DATA_MANAGER_t *NAV_DATA_MANAGER_New(int *error, uint32_t product);
void NAV_DATA_MANAGER_Delete(NAV_DATA_MANAGER_t **writer);
int NAV_DATA_MANAGER_Set_Device_Infos(NAV_DATA_MANAGER_t *writer, const char *serial,
                                      const char *hardware, const char *software);
int NAV_DATA_MANAGER_Set_Controller_Application(NAV_DATA_MANAGER_t *writer, const char *text);
int NAV_DATA_MANAGER_Set_Controller_Model(NAV_DATA_MANAGER_t *writer, const char *text);
int NAV_DATA_MANAGER_Set_Product_Style(NAV_DATA_MANAGER_t *writer, int32_t style);
int NAV_DATA_MANAGER_Set_Product_Accessory(NAV_DATA_MANAGER_t *writer, int32_t accessory);
/* storage: a storage's board path. uuid: VOLARA_UUID_SIZE bytes, date: VOLARA_DATE_SIZE. */
int NAV_DATA_MANAGER_Start(NAV_DATA_MANAGER_t *writer, const char *storage, int32_t origin,
                           char *uuid, char *date);
void NAV_DATA_MANAGER_Set_Data_List(NAV_DATA_MANAGER_t *writer, const NAV_DATA_entry_t *list,
                                    int count);
int NAV_DATA_MANAGER_Stop(NAV_DATA_MANAGER_t *writer);

/* The parts of the writer the tests reach. */
int VOLARA_Set_Entry(NAV_DATA_MANAGER_t *writer, int32_t data_id, uint32_t size, const void *value);
/* Keeps or removes a ".temp" run file (board path): 0, or -1 when the rename fails. */
int VOLARA_Validate_Run(const char *path);
/* "<folder><id>_<date>_<uuid 6>.pud.temp" into out (room VOLARA_RUN_PATH_MAX + 1); 0 or -1. */
int VOLARA_Run_File_Name(const char *folder, uint16_t product_id, const char *date,
                         const char *uuid, char *out);
/* The JSON header text of the writer's header and descriptors, malloc'd; null on failure. */
char *VOLARA_Header_Text(NAV_DATA_MANAGER_t *writer);

} // extern "C"
