// The writer's context, its setters and a run's life: start, records, stop.
#include "nav_data_manager.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <new>
#include <string>

#include "app_log.h"
#include "crypto/hash.h"
#include "local_time.h"
#include "media_sync.h"
#include "ozl/ozl_board.h"
#include "ozl/sup_date.h"
#include "qxdiscovery/qxdiscovery.h"
#include "volara_files.h"
#include "ozl/sup_time.h"

namespace
{

// Template for each writer's table, whose order is also the record layout: write_record packs the
// values in this order without padding, 83 bytes in all. A new row must keep that sum within
// VOLARA_RECORD_SIZE, the size of the buffer there. Lookups scan the table, so the ids need not be
// sorted.
const VOLARA_run_descriptor descriptor_table[VOLARA_DESCRIPTOR_COUNT] = {
    {1000, "time", VOLARA_TYPE_INTEGER, 4, nullptr},
    {1001, "battery_level", VOLARA_TYPE_INTEGER, 4, nullptr},
    {1003, "controller_gps_longitude", VOLARA_TYPE_DOUBLE, 8, nullptr},
    {1002, "controller_gps_latitude", VOLARA_TYPE_DOUBLE, 8, nullptr},
    {2000, "flying_state", VOLARA_TYPE_INTEGER, 1, nullptr},
    {2001, "alert_state", VOLARA_TYPE_INTEGER, 1, nullptr},
    {2011, "speed_vx", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2012, "speed_vy", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2013, "speed_vz", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2015, "angle_phi", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2016, "angle_theta", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2017, "angle_psi", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2018, "altitude", VOLARA_TYPE_INTEGER, 4, nullptr},
    {2019, "flip_type", VOLARA_TYPE_INTEGER, 1, nullptr},
    {2022, "baro_temp", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2023, "imu_temp", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2024, "pwm_motor_0", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2025, "pwm_motor_1", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2026, "pwm_motor_2", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2027, "pwm_motor_3", VOLARA_TYPE_FLOAT, 4, nullptr},
    {2028, "pcmd_count", VOLARA_TYPE_INTEGER, 4, nullptr},
};

uint64_t monotonic_us()
{
    return static_cast<uint64_t>(sup_time_usec());
}

// Copies text when it has at most limit characters.
int set_text(NAV_DATA_MANAGER_t *writer, char *field, size_t limit, const char *text)
{
    // Text that is too long is refused rather than cut. The field must hold limit + 1 bytes for
    // the terminator.
    if (writer == nullptr || text == nullptr || strlen(text) > limit)
        return NAV_DATA_MANAGER_ERR_ARG;
    // open_run writes the header under the same lock, so a setter cannot change a field halfway
    // through that write.
    std::lock_guard<std::mutex> hold(writer->header_lock);
    memcpy(field, text, strlen(text) + 1);
    return 0;
}

// The member pointer lets the style and the accessory share one locked setter; the value's range
// is not checked.
int set_number(NAV_DATA_MANAGER_t *writer, int32_t VOLARA_header_t::*field, int32_t value,
               const char *what)
{
    if (writer == nullptr)
        return NAV_DATA_MANAGER_ERR_ARG;
    std::lock_guard<std::mutex> hold(writer->header_lock);
    writer->header.*field = value;
    APP_LOG(NAV_DATA_MANAGER, 3, "Product %s generated enum: %d", what, value);
    return 0;
}

// Also copes with a table that was only partly built, since values not yet allocated are null and
// free ignores them.
void free_descriptors(NAV_DATA_MANAGER_t *writer)
{
    if (writer->descriptors != nullptr)
        for (int i = 0; i < writer->descriptor_count; i++)
            free(writer->descriptors[i].value);
    free(writer->descriptors);
    writer->descriptors = nullptr;
}

// Gives the writer its own copy of the table with a zeroed value buffer for each row, so a field
// that was never set is recorded as zeros. On failure the partial table is left for the caller to
// free.
int make_descriptors(NAV_DATA_MANAGER_t *writer)
{
    writer->descriptors = static_cast<VOLARA_run_descriptor *>(
        calloc(VOLARA_DESCRIPTOR_COUNT, sizeof(VOLARA_run_descriptor)));
    if (writer->descriptors == nullptr)
        return NAV_DATA_MANAGER_ERR_TABLE;
    // Set before the loop so that free_descriptors can cover the rows made so far.
    writer->descriptor_count = VOLARA_DESCRIPTOR_COUNT;
    writer->record_size = 0;
    for (int i = 0; i < VOLARA_DESCRIPTOR_COUNT; i++) {
        writer->descriptors[i] = descriptor_table[i];
        writer->descriptors[i].value = static_cast<uint8_t *>(calloc(1, descriptor_table[i].size));
        if (writer->descriptors[i].value == nullptr)
            return NAV_DATA_MANAGER_ERR_TABLE;
        writer->record_size += static_cast<int32_t>(descriptor_table[i].size);
    }
    return writer->descriptor_count > 0 ? 0 : NAV_DATA_MANAGER_ERR_EMPTY;
}

// Returns a pointer into the writer's table, valid until the descriptors are freed, or null for an
// unknown id.
VOLARA_run_descriptor *find_descriptor(NAV_DATA_MANAGER_t *writer, int32_t data_id)
{
    for (int i = 0; i < writer->descriptor_count; i++)
        if (writer->descriptors[i].data_id == data_id)
            return &writer->descriptors[i];
    return nullptr;
}

// uuid = MD5 of the serial number and the date, as 32 upper-case hexadecimal digits.
int make_uuid(NAV_DATA_MANAGER_t *writer)
{
    VOLARA_header_t &h = writer->header;
    // Room for 22 characters and the terminator.
    char date[23];
    if (APP_LocalTime_Format(date, sizeof date, "%FT%H%M%S%z", sup_time_date()) == 0)
        return NAV_DATA_MANAGER_ERR_DATE;
    // A serial number of 18 characters and a date of 22 need 41 bytes with the terminator, which
    // fits. Two runs of the same serial number within one second would produce the same uuid, as
    // the date has no finer part.
    char key[42];
    int n = snprintf(key, sizeof key, "%s%s", h.serial_number, date);
    if (n < 0 || static_cast<size_t>(n) >= sizeof key)
        return NAV_DATA_MANAGER_ERR_KEY;
    crypto_hash *md5 = crypto_hash_md5_new();
    md5->update(md5, key, n);
    uint8_t digest[16];
    md5->final(md5, digest, sizeof digest);
    md5->destroy(md5);
    // Each call writes two digits and a terminator, which the next call overwrites; the last
    // terminator lands at index 32, so uuid needs 33 bytes.
    for (int i = 0; i < 16; i++)
        snprintf(h.uuid + 2 * i, 3, "%02X", digest[i]);
    memcpy(h.date, date, sizeof date);
    APP_LOG(VOLARA, 3, "UUID generated : %s", h.uuid);
    return 0;
}

// Publishes the run's uuid and date in VOLARA_TINKR_FILE. Failures do not reach the caller, so
// they never stop a run.
void write_tinkr_info(const VOLARA_header_t &h)
{
    std::string final_path = ozl::board_path(VOLARA_TINKR_FILE);
    // Written beside the target and renamed over it, so a reader finds either the old file or the
    // complete new one. The file has to be closed before the rename, or buffered text could still
    // be missing.
    std::string new_path = final_path + ".new";
    FILE *file = fopen(new_path.c_str(), "w");
    if (file == nullptr)
        return;
    fprintf(file, "pud.uuid:%s\npud.date:%s\n", h.uuid, h.date);
    MEDIA_Sync_Close(file);
    if (rename(new_path.c_str(), final_path.c_str()) != 0)
        APP_LOG(VOLARA, 1, "Cannot rename file %s", VOLARA_TINKR_FILE);
    MEDIA_Sync_Folder(final_path.c_str());
}

// The sync needs the file still open, so it comes before fclose. Clearing run_file makes a second
// call do nothing and tells NAV_DATA_MANAGER_Stop that no run is left to finish.
void close_run(NAV_DATA_MANAGER_t *writer)
{
    if (writer->run_file == nullptr)
        return;
    VOLARA_Sync(writer->run_file, writer->run_path);
    fclose(writer->run_file);
    writer->run_file = nullptr;
}

// Creates the run file and writes its header. The file name is made from the header's date and
// uuid, so make_uuid must have run first. The state stays idle here; NAV_DATA_MANAGER_Start
// changes it once this succeeds.
int open_run(NAV_DATA_MANAGER_t *writer, const char *folder)
{
    if (writer->state != NAV_DATA_MANAGER_IDLE)
        return NAV_DATA_MANAGER_ERR_STATE;
    if (VOLARA_Run_File_Name(folder, writer->header.product_id, writer->header.date,
                             writer->header.uuid, writer->run_path) != 0)
        return NAV_DATA_MANAGER_ERR_CREATE;
    writer->run_file = fopen(ozl::board_path(writer->run_path).c_str(), "wb");
    if (writer->run_file == nullptr)
        return NAV_DATA_MANAGER_ERR_CREATE;
    int result = 0;
    {
        std::lock_guard<std::mutex> hold(writer->header_lock);
        result = VOLARA_Write_Header(writer);
    }
    // A failed header still closes the file and passes it to VOLARA_Validate_Run, as a normal stop
    // does. The writer remains idle, so another start can follow.
    if (result != 0) {
        close_run(writer);
        VOLARA_Validate_Run(writer->run_path);
        return result;
    }
    write_tinkr_info(writer->header);
    return 0;
}

// Appends one full record holding every field, not only those that changed; the others repeat
// their last value.
int write_record(NAV_DATA_MANAGER_t *writer)
{
    if (writer->state != NAV_DATA_MANAGER_RUNNING || writer->run_file == nullptr)
        return NAV_DATA_MANAGER_ERR_STATE;
    // Milliseconds since the start, cut to 32 bits, so the count wraps after about 49 days.
    uint32_t elapsed_ms = static_cast<uint32_t>((monotonic_us() - writer->run_start_us) / 1000u);
    // The lookup's result is used unchecked, so the table must keep its row for VOLARA_ID_TIME.
    memcpy(find_descriptor(writer, VOLARA_ID_TIME)->value, &elapsed_ms, sizeof elapsed_ms);
    uint8_t record[VOLARA_RECORD_SIZE];
    size_t at = 0;
    for (int i = 0; i < writer->descriptor_count; i++) {
        memcpy(record + at, writer->descriptors[i].value, writer->descriptors[i].size);
        at += writer->descriptors[i].size;
    }
    size_t written = fwrite(record, 1, at, writer->run_file);
    if (written != at) {
        APP_LOG(VOLARA, 1, "fwrite %d bytes error: ret=%d", static_cast<int>(at),
                static_cast<int>(written));
        return NAV_DATA_MANAGER_ERR_RECORD;
    }
    // Flushing after each record hands it to the system, so it survives if the process dies later
    // in the run.
    if (fflush(writer->run_file) != 0) {
        APP_LOG(VOLARA, 1, "fflush %d bytes error: %m", static_cast<int>(at));
        return NAV_DATA_MANAGER_ERR_RECORD;
    }
    return 0;
}

} // namespace

extern "C" {

// Creates a writer with placeholder header texts, which stay in force until the setters replace
// them. Returns null on failure, with the reason in error when that is given. The caller owns the
// writer and releases it with NAV_DATA_MANAGER_Delete.
NAV_DATA_MANAGER_t *NAV_DATA_MANAGER_New(int *error, uint32_t product)
{
    // The braces zero the fields without initialisers of their own, so the plain new must not lose
    // them.
    auto *writer = new (std::nothrow) NAV_DATA_MANAGER_t{};
    int result = writer == nullptr ? NAV_DATA_MANAGER_ERR_ALLOC : 0;
    if (writer != nullptr) {
        VOLARA_header_t &h = writer->header;
        snprintf(h.version, sizeof h.version, "1.2");
        snprintf(h.date, sizeof h.date, "unknown");
        h.product_id = QXDISCOVERY_getProductID(product);
        snprintf(h.serial_number, sizeof h.serial_number, "000000000000000000");
        snprintf(h.hardware_version, sizeof h.hardware_version, "unknown");
        snprintf(h.software_version, sizeof h.software_version, "unknown");
        snprintf(h.uuid, sizeof h.uuid, "unknown");
        snprintf(h.controller_model, sizeof h.controller_model, "unknown");
        snprintf(h.controller_application, sizeof h.controller_application, "unknown");
        h.product_style = -2;
        h.product_accessory = -2;
        writer->product = product;
        // No storage folder has been checked yet; the first successful check in
        // NAV_DATA_MANAGER_Start moves the writer to idle.
        writer->state = NAV_DATA_MANAGER_CREATED;
        result = make_descriptors(writer);
        if (result != 0) {
            free_descriptors(writer);
            delete writer;
            writer = nullptr;
        }
    }
    if (error != nullptr)
        *error = result;
    return writer;
}

// Stops a run still in progress before freeing anything, so its file is closed and validated.
// Clearing the caller's pointer makes a repeated call do nothing.
void NAV_DATA_MANAGER_Delete(NAV_DATA_MANAGER_t **writer)
{
    if (writer == nullptr || *writer == nullptr)
        return;
    NAV_DATA_MANAGER_Stop(*writer);
    free_descriptors(*writer);
    delete *writer;
    *writer = nullptr;
}

int NAV_DATA_MANAGER_Set_Device_Infos(NAV_DATA_MANAGER_t *writer, const char *serial,
                                      const char *hardware, const char *software)
{
    // The limit of 18 keeps the serial number and date within the key that make_uuid hashes.
    // Hardware and software texts have no such limit: they are cut to their fields, and null
    // becomes empty text.
    if (writer == nullptr || serial == nullptr || strlen(serial) > 18)
        return NAV_DATA_MANAGER_ERR_ARG;
    VOLARA_header_t &h = writer->header;
    std::lock_guard<std::mutex> hold(writer->header_lock);
    snprintf(h.serial_number, sizeof h.serial_number, "%s", serial);
    snprintf(h.hardware_version, sizeof h.hardware_version, "%s",
             hardware != nullptr ? hardware : "");
    snprintf(h.software_version, sizeof h.software_version, "%s",
             software != nullptr ? software : "");
    APP_LOG(NAV_DATA_MANAGER, 3, "serialNumber: %s", h.serial_number);
    APP_LOG(NAV_DATA_MANAGER, 3, "HWVersion: %s", h.hardware_version);
    APP_LOG(NAV_DATA_MANAGER, 3, "SWVersion: %s", h.software_version);
    return 0;
}

int NAV_DATA_MANAGER_Set_Controller_Application(NAV_DATA_MANAGER_t *writer, const char *text)
{
    // The writer is tested here because naming its header field already goes through the pointer,
    // before set_text could refuse it.
    return writer == nullptr ? NAV_DATA_MANAGER_ERR_ARG
                             : set_text(writer, writer->header.controller_application, 50, text);
}

int NAV_DATA_MANAGER_Set_Controller_Model(NAV_DATA_MANAGER_t *writer, const char *text)
{
    return writer == nullptr ? NAV_DATA_MANAGER_ERR_ARG
                             : set_text(writer, writer->header.controller_model, 50, text);
}

int NAV_DATA_MANAGER_Set_Product_Style(NAV_DATA_MANAGER_t *writer, int32_t style)
{
    return set_number(writer, &VOLARA_header_t::product_style, style, "Style");
}

int NAV_DATA_MANAGER_Set_Product_Accessory(NAV_DATA_MANAGER_t *writer, int32_t accessory)
{
    return set_number(writer, &VOLARA_header_t::product_accessory, accessory, "Accessory");
}

// Runs from the folder check through the uuid and the file to the first record. uuid and date need
// VOLARA_UUID_SIZE and VOLARA_DATE_SIZE bytes, and both are filled before the file is opened, so
// they can be set even when the call fails.
int NAV_DATA_MANAGER_Start(NAV_DATA_MANAGER_t *writer, const char *storage, int32_t origin,
                           char *uuid, char *date)
{
    if (writer == nullptr || storage == nullptr || uuid == nullptr || date == nullptr)
        return NAV_DATA_MANAGER_ERR_ARG;
    if (writer->state == NAV_DATA_MANAGER_RUNNING)
        return NAV_DATA_MANAGER_ERR_STATE;
    char product_folder[30] = "";
    QXDISCOVERY_getProductPathName(writer->product, product_folder, sizeof product_folder);
    char folder[VOLARA_RUN_PATH_MAX + 1];
    int n = snprintf(folder, sizeof folder, "%s/%s/volara/", storage, product_folder);
    if (n < 0 || static_cast<size_t>(n) >= sizeof folder)
        return NAV_DATA_MANAGER_ERR_FOLDER;
    // The folder is validated only until it has succeeded once for this writer; a failure leaves
    // the state as it was, so the next start tries again.
    if (writer->state == NAV_DATA_MANAGER_CREATED) {
        if (VOLARA_Validate_Folder(folder) != 0)
            return NAV_DATA_MANAGER_ERR_FOLDER;
        writer->state = NAV_DATA_MANAGER_IDLE;
    }
    if (origin < 0 || origin > 4)
        return NAV_DATA_MANAGER_ERR_ORIGIN;
    writer->header.run_origin = origin;
    int result = make_uuid(writer);
    if (result != 0)
        return result;
    memcpy(uuid, writer->header.uuid, VOLARA_UUID_SIZE);
    snprintf(date, VOLARA_DATE_SIZE, "%s", writer->header.date);
    // Taken before the file is opened, so the time spent creating it and writing the header counts
    // in the first record.
    writer->run_start_us = monotonic_us();
    result = open_run(writer, folder);
    if (result != 0)
        return result;
    // Must come before the list is set: VOLARA_Set_Entry fills the descriptors, and a record is
    // written, only in the running state.
    writer->state = NAV_DATA_MANAGER_RUNNING;
    // Local copies, because VOLARA_Set_Entry writes these values back to the kept fields, and
    // memcpy must not be given the same memory as source and target.
    uint8_t flying = writer->kept_flying_state;
    uint8_t alert = writer->kept_alert_state;
    int32_t battery = writer->kept_battery_level;
    const NAV_DATA_entry_t kept[] = {{VOLARA_ID_BATTERY_LEVEL, 4, &battery},
                                     {VOLARA_ID_FLYING_STATE, 1, &flying},
                                     {VOLARA_ID_ALERT_STATE, 1, &alert}};
    NAV_DATA_MANAGER_Set_Data_List(writer, kept, 3);
    return 0;
}

// Applies the whole list and then writes a single record, so values that belong together share one
// time. Outside a run only the kept values change.
void NAV_DATA_MANAGER_Set_Data_List(NAV_DATA_MANAGER_t *writer, const NAV_DATA_entry_t *list,
                                    int count)
{
    if (writer == nullptr || list == nullptr || count <= 0)
        return;
    int last = 0;
    // Only the last entry's result decides about the record. A null value or zero size there holds
    // it back, while an unknown id or a wrong size returns 0 and lets it through.
    for (int i = 0; i < count; i++)
        last = VOLARA_Set_Entry(writer, list[i].data_id, list[i].size, list[i].value);
    if (writer->state == NAV_DATA_MANAGER_RUNNING && last == 0)
        write_record(writer);
}

// May be called in any state: without an open file it returns 0, otherwise the result of
// validating the run.
int NAV_DATA_MANAGER_Stop(NAV_DATA_MANAGER_t *writer)
{
    if (writer == nullptr)
        return NAV_DATA_MANAGER_ERR_ARG;
    if (writer->state == NAV_DATA_MANAGER_RUNNING)
        writer->state = NAV_DATA_MANAGER_IDLE;
    if (writer->run_file == nullptr)
        return 0;
    // The file is closed first, so validation works on its complete contents; the path is synced
    // afterwards.
    close_run(writer);
    int result = VOLARA_Validate_Run(writer->run_path);
    VOLARA_Sync(nullptr, writer->run_path);
    snprintf(writer->header.uuid, sizeof writer->header.uuid, "unknown");
    return result;
}

int VOLARA_Set_Entry(NAV_DATA_MANAGER_t *writer, int32_t data_id, uint32_t size, const void *value)
{
    if (writer == nullptr || size == 0 || value == nullptr)
        return -1;
    // These three are remembered in every state, so that a run started later can open with the
    // current values. The two states take the first byte whatever the size, while the battery
    // level needs its exact size.
    if (data_id == VOLARA_ID_FLYING_STATE)
        writer->kept_flying_state = *static_cast<const uint8_t *>(value);
    else if (data_id == VOLARA_ID_ALERT_STATE)
        writer->kept_alert_state = *static_cast<const uint8_t *>(value);
    else if (data_id == VOLARA_ID_BATTERY_LEVEL && size == sizeof writer->kept_battery_level)
        memcpy(&writer->kept_battery_level, value, size);
    if (writer->state != NAV_DATA_MANAGER_RUNNING)
        return 0;
    VOLARA_run_descriptor *descriptor = find_descriptor(writer, data_id);
    if (descriptor == nullptr) {
        APP_LOG(VOLARA, 1, "unknown navdata dataId %d", data_id);
        return 0;
    }
    // A mismatch leaves the old value in place: altitude sent with 8 bytes instead of 4 is logged
    // and dropped, yet still returns 0.
    if (size != descriptor->size) {
        APP_LOG(VOLARA, 1, "navdata '%s' size mismatch %d", descriptor->name,
                static_cast<int>(size));
        return 0;
    }
    memcpy(descriptor->value, value, size);
    return 0;
}

} // extern "C"
