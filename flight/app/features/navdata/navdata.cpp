// The recorder: its context, mailbox and thread, and where every recorded value comes from.
#include "navdata.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <new>
#include <string>

#include "acqcon.h"
#include "acqcon_context.h"
#include "app_log.h"
#include "mass_storage.h"
#include "media_ready.h"
#include "nimbral.h"
#include "ozl/sup_time.h"
#include "project.h"
#include "settings.h"

namespace
{

// The timed mailbox read's result that means the wait ran out; the recorder takes any other
// non-zero result as a failure and its thread ends.
constexpr int mailbox_timeout = 110;
// Must match the number of entries listed in take_engine_sample: a larger value would add zeroed
// entries with a null value pointer.
constexpr int engine_entries = 14;

// The state field doubles as the thread's stop flag: NAVDATA_Delete overwrites idle or running
// with the deleting value.
bool deleting(const NAVDATA_context_t *context)
{
    return context->state == NAVDATA_STATE_DELETING;
}

// Adapter with an untyped argument, so that the wait for the media in NAVDATA_Volara_Start can be
// told of a deletion; the pointer must be a NAVDATA_context_t.
int stop_check(void *context)
{
    return deleting(static_cast<NAVDATA_context_t *>(context)) ? 1 : 0;
}

// Uses the non-waiting put, so a null mailbox or a refused message is logged and lost, and the
// caller gets no result. The failure text is a format string; arg matters only to the one holding
// a %d.
void post(sup_mbox2 *mailbox, const NAVDATA_message_t &message, const char *failure, int arg)
{
    if (mailbox == nullptr || sup_mbox2_tryput(mailbox, &message) != 0)
        APP_LOG(NAVDATA, 1, failure, arg);
}

void post_text(sup_mbox2 *mailbox, uint32_t id, const char *text, const char *failure)
{
    NAVDATA_message_t message{};
    message.id = id;
    // Text longer than NAVDATA_TEXT_MAX is cut; a null text still sends the message, with nothing
    // copied.
    if (text != nullptr)
        strncpy(message.u.text, text, NAVDATA_TEXT_MAX);
    post(mailbox, message, failure, 0);
}

// The engine's values of the last step, the motor averages and the piloting count.
void take_engine_sample(NAVDATA_context_t *context)
{
    float altitude = 0, vx = 0, vy = 0, vz = 0;
    NIMBRAL_get_altitude_and_speed(&altitude, &vx, &vy, &vz);
    float height = 0, roll = 0, pitch = 0, yaw = 0, gx = 0, gy = 0, gz = 0;
    int32_t tick = 0;
    NIMBRAL_get_navdata_values(&height, &roll, &pitch, &yaw, &gx, &gy, &gz, &tick);
    // The cast drops the fraction: 1.2349 becomes 1234, stored as a four-byte integer and not as a
    // float like its neighbours.
    int32_t altitude_mm = static_cast<int32_t>(altitude * 1000);
    uint32_t sums[4] = {0, 0, 0, 0};
    uint32_t steps = 0;
    double baro_temperature = 0;
    float imu = 0;
    // Without a behaviour, project or acqcon, the sums, steps and temperatures keep their zeros
    // and are still recorded.
    project_t *project = context->behaviour != nullptr ? context->behaviour->project : nullptr;
    if (project != nullptr && project->acqcon != nullptr) {
        ACQCON_Take_Motor_Sums(project->acqcon, sums, &steps);
        ACQCON_Sample_Temperatures(project->acqcon, &baro_temperature, &imu);
    }
    float motors[4];
    // Sum over steps gives the average: 9000 over 30 steps is 300. With no step counted the result
    // is 0, which avoids a division by zero.
    for (int i = 0; i < 4; i++)
        motors[i] = steps != 0 ? static_cast<float>(sums[i]) / static_cast<float>(steps) : 0.0f;
    // Narrowed to a float because its entry announces four bytes; pointing the entry at the double
    // would hand over half of its bytes.
    float baro = static_cast<float>(baro_temperature);
    uint32_t pcmd = BEHAVIOUR_Take_Pcmd_Count(context->behaviour);
    // The entries point at this function's locals, so the list is valid only until it returns.
    // Each size must match the variable behind it.
    const NAV_DATA_entry_t list[engine_entries] = {
        {2011, 4, &vx},          {2012, 4, &vy},        {2013, 4, &vz},
        {2015, 4, &roll},        {2016, 4, &pitch},     {2017, 4, &yaw},
        {2018, 4, &altitude_mm}, {2024, 4, &motors[0]}, {2025, 4, &motors[1]},
        {2026, 4, &motors[2]},   {2027, 4, &motors[3]}, {2022, 4, &baro},
        {2023, 4, &imu},         {2028, 4, &pcmd},
    };
    NAVDATA_Set_Data(context, list, engine_entries);
}

// Handles one message; SETDATA ones are held in the batch. False once the batch is full.
bool handle(NAVDATA_context_t *context, const NAVDATA_message_t &message, NAV_DATA_entry_t *batch,
            int *held)
{
    switch (message.id) {
    case NAVDATA_SETDATA: {
        // NAVDATA_Post_SetData sends the caller's size uncut but copies at most NAVDATA_VALUE_MAX
        // bytes. A larger size is therefore turned into 0 here, so that no entry claims bytes
        // beyond the message.
        uint32_t size = message.u.set_data.size;
        batch[(*held)++] = {message.u.set_data.data_id, size > NAVDATA_VALUE_MAX ? 0 : size,
                            message.u.set_data.value};
        // Returning false on the last free place keeps the caller from reading another message
        // into a slot past the end of its array.
        return *held < NAVDATA_BATCH_MAX;
    }
    case NAVDATA_START:
        *held = 0;
        // The batch was emptied just before, so values read ahead of the start in the same pass do
        // not reach the writer.
        NAVDATA_Volara_Start(context, message.u.start.origin, message.u.start.storage);
        return true;
    case NAVDATA_STOP:
        // The held values came before the stop, so they are written while the run is still open;
        // stopping first would leave them out of it.
        NAVDATA_Set_Data(context, batch, *held);
        *held = 0;
        NAVDATA_Volara_Stop(context);
        return true;
    case NAVDATA_CONTROLLER_NAME:
        NAVDATA_Set_Controller_Name(context, message.u.text);
        return true;
    case NAVDATA_CONTROLLER_TYPE:
        NAVDATA_Set_Controller_Type(context, message.u.text);
        return true;
    case NAVDATA_DEV_STYLE:
        NAVDATA_Set_Device_Style(context, message.u.value);
        return true;
    case NAVDATA_DEV_ACCESSORY:
        NAVDATA_Set_Device_Accessory(context, message.u.value);
        return true;
    default:
        // An unknown id is ignored, and the pass goes on with the next message.
        return true;
    }
}

// Holds the writer's lock for one call into it.
class WriterLock
{
  public:
    // Taken in the constructor and given back in the destructor, so that early returns such as
    // those in NAVDATA_Volara_Stop also release the lock.
    explicit WriterLock(NAVDATA_context_t *context) : lock_(&context->writer_lock)
    {
        sup_mutex_lock(lock_);
    }
    ~WriterLock() { sup_mutex_unlock(lock_); }
    // A copy would unlock the same mutex a second time.
    WriterLock(const WriterLock &) = delete;
    WriterLock &operator=(const WriterLock &) = delete;

  private:
    sup_mutex *lock_;
};

void thread_handler(void *arg)
{
    auto *context = static_cast<NAVDATA_context_t *>(arg);
    // Counts the first period from the thread's start, so the first engine sample comes one period
    // later.
    context->last_sample_ms = sup_time_current();
    // The flag is looked at between passes. The mailbox wait in a pass ends at the next sample
    // time, so an idle thread still comes back here regularly. A failed mailbox read also ends the
    // loop.
    while (!deleting(context) && NAVDATA_Volara_Process(context) == 0) {
    }
}

// A non-null mailbox is one that was fully created, because NAVDATA_New frees and clears it when
// creation fails.
void destroy_mailbox(NAVDATA_context_t *context)
{
    if (context->mailbox != nullptr)
        sup_mbox2_destroy(context->mailbox);
    free(context->mailbox);
    context->mailbox = nullptr;
}

// The two serial-number parts as one text of at most 18 characters.
void serial_number(const SETTINGS_context_t *settings, char *out, size_t size)
{
    std::string serial = std::string(settings->serial_high) + settings->serial_low;
    // Keeps one byte for the terminator, so size must be at least 1. With the 19-byte buffer,
    // parts of 10 and 10 characters lose their last two.
    size_t n = std::min(serial.size(), size - 1);
    memcpy(out, serial.data(), n);
    out[n] = '\0';
}

} // namespace

extern "C" {

// Only a failed context allocation returns null. After any later failure the partly built context
// is still returned with the reason in error, so the caller must check error and still pass the
// context to NAVDATA_Delete.
NAVDATA_context_t *NAVDATA_New(BEHAVIOUR_context_t *behaviour, SETTINGS_context_t *settings,
                               int *error)
{
    int result = 0;
    auto *context = new (std::nothrow) NAVDATA_context_t{};
    if (context == nullptr) {
        if (error != nullptr)
            *error = NAVDATA_ERR_ALLOC;
        return nullptr;
    }
    context->behaviour = behaviour;
    sup_mutex_init(&context->writer_lock, 0);
    int writer_error = 0;
    context->writer =
        NAV_DATA_MANAGER_New(&writer_error, settings != nullptr ? settings->product_id : 0);
    if (context->writer == nullptr) {
        APP_LOG(NAVDATA, 1, "Error creating navdata manager (%d)", writer_error);
        result = NAVDATA_ERR_WRITER;
    }
    // Each step from here runs only while result is 0, so the first failure is the one reported
    // and no thread starts on an incomplete context.
    if (result == 0 && settings != nullptr) {
        char serial[19];
        serial_number(settings, serial, sizeof serial);
        if (NAV_DATA_MANAGER_Set_Device_Infos(context->writer, serial, settings->hardware_version,
                                              settings->software_version) != 0) {
            APP_LOG(NAVDATA, 1, "Could not set Device infos");
            result = NAVDATA_ERR_DEVICE_INFOS;
        }
    }
    // The mailbox exists before the thread that reads it.
    if (result == 0) {
        context->mailbox = static_cast<sup_mbox2 *>(calloc(1, sizeof(sup_mbox2)));
        if (context->mailbox == nullptr) {
            result = NAVDATA_ERR_ALLOC;
        } else if (sup_mbox2_create(context->mailbox, NAVDATA_MESSAGE_SIZE,
                                    NAVDATA_MAILBOX_CAPACITY) != 0) {
            APP_LOG(NAVDATA, 1, "Could not create Navdata MessageBox");
            // Freed and cleared here so that destroy_mailbox does not destroy a mailbox that was
            // never created.
            free(context->mailbox);
            context->mailbox = nullptr;
            result = -1;
        }
    }
    if (result == 0) {
        if (sup_thread_create(&context->handle, &context->thread, 0, thread_handler, context,
                              NAVDATA_STACK, "NavdataSend") != 0) {
            // A null handle tells NAVDATA_Delete that there is no thread to delete.
            context->handle = nullptr;
            result = -1;
        } else {
            sup_thread_resume(context->handle);
        }
    }
    if (error != nullptr)
        *error = result;
    return context;
}

// Also takes a context that NAVDATA_New left incomplete, and clears the caller's pointer. A null
// holder or an already cleared one does nothing.
void NAVDATA_Delete(NAVDATA_context_t **holder)
{
    if (holder == nullptr || *holder == nullptr)
        return;
    NAVDATA_context_t *context = *holder;
    // Set before the thread is deleted, so that its loop and a wait for the media can see it.
    context->state = NAVDATA_STATE_DELETING;
    if (context->handle != nullptr)
        sup_thread_delete(context->handle);
    context->handle = nullptr;
    // The deleting state has overwritten the running one, so the writer's own state is what still
    // tells whether a run is open.
    bool open = context->writer != nullptr && context->writer->state == NAV_DATA_MANAGER_RUNNING;
    // NAVDATA_Volara_Stop acts only in the running state; without putting it back, the open run
    // would not be closed before the writer is deleted.
    context->state = open ? NAVDATA_STATE_RUNNING : NAVDATA_STATE_IDLE;
    NAVDATA_Volara_Stop(context);
    NAV_DATA_MANAGER_Delete(&context->writer);
    destroy_mailbox(context);
    // Comes after the stop, which takes this lock, and after the thread that shares it is deleted.
    sup_mutex_destroy(&context->writer_lock);
    delete context;
    *holder = nullptr;
}

// Only queues the request; the mailbox wait, the path lookup and the file's opening happen later
// on the recorder's thread.
void NAVDATA_Post_Start(sup_mbox2 *mailbox, uint8_t origin, uint32_t storage)
{
    NAVDATA_message_t message{};
    message.id = NAVDATA_START;
    message.u.start.origin = origin;
    message.u.start.storage = storage;
    post(mailbox, message, "Failed to send NAVDATA_START message", 0);
}

void NAVDATA_Post_Stop(sup_mbox2 *mailbox)
{
    NAVDATA_message_t message{};
    message.id = NAVDATA_STOP;
    post(mailbox, message, "Failed to send NAVDATA_STOP message", 0);
}

void NAVDATA_Post_Controller_Name(sup_mbox2 *mailbox, const char *text)
{
    post_text(mailbox, NAVDATA_CONTROLLER_NAME, text,
              "Failed to send NAVDATA_CONTROLLER_NAME message");
}

void NAVDATA_Post_Controller_Type(sup_mbox2 *mailbox, const char *text)
{
    post_text(mailbox, NAVDATA_CONTROLLER_TYPE, text,
              "Failed to send NAVDATA_CONTROLLER_TYPE message");
}

// The value is copied into the message, so the caller may reuse its buffer as soon as this
// returns.
void NAVDATA_Post_SetData(sup_mbox2 *mailbox, int32_t data_id, uint32_t size, const void *value)
{
    NAVDATA_message_t message{};
    message.id = NAVDATA_SETDATA;
    message.u.set_data.data_id = data_id;
    message.u.set_data.size = size;
    if (value != nullptr)
        memcpy(message.u.set_data.value, value,
               size < NAVDATA_VALUE_MAX ? size : NAVDATA_VALUE_MAX);
    post(mailbox, message, "Failed to send NAVDATA_SETDATA message %d", data_id);
}

void NAVDATA_Post_Dev_Style(sup_mbox2 *mailbox, int32_t style)
{
    NAVDATA_message_t message{};
    message.id = NAVDATA_DEV_STYLE;
    message.u.value = style;
    post(mailbox, message, "Failed to send NAVDATA_DEV_STYLE message", 0);
}

void NAVDATA_Post_Dev_Accessory(sup_mbox2 *mailbox, int32_t accessory)
{
    NAVDATA_message_t message{};
    message.id = NAVDATA_DEV_ACCESSORY;
    message.u.value = accessory;
    post(mailbox, message, "Failed to send NAVDATA_DEV_ACCESSORY message", 0);
}

int NAVDATA_Volara_Start(NAVDATA_context_t *context, uint8_t origin, uint32_t storage)
{
    if (context == nullptr) {
        APP_LOG(NAVDATA, 1, "NULL param");
        return -1;
    }
    if (context->state == NAVDATA_STATE_RUNNING) {
        APP_LOG(NAVDATA, 1, "Volara already started");
        return -1;
    }
    // A deletion or a failed wait returns 0 with no run started, so 0 alone does not prove that
    // recording began; the state does.
    if (deleting(context) || MEDIA_Wait_Ready("media", stop_check, context) != 0)
        return 0;
    char path[1025];
    // Only the low byte selects the storage: 0x0102 gives id 2.
    uint8_t id = static_cast<uint8_t>(storage & 0xff);
    if (MassStorage_id2name(id, path, sizeof path, nullptr) != 0) {
        APP_LOG(NAVDATA, 1, "Could not get path name from storageId! %d", id);
        return -1;
    }
    {
        WriterLock lock(context);
        // The writer fills run_uuid and run_date in the context while the lock is held.
        int result = NAV_DATA_MANAGER_Start(context->writer, path, origin, context->run_uuid,
                                            context->run_date);
        if (result != 0) {
            APP_LOG(NAVDATA, 1, "Volara start failed (%d)", result);
            return -1;
        }
        APP_LOG(NAVDATA, 3, "> Started Volara");
        context->state = NAVDATA_STATE_RUNNING;
    }
    // The inner block has ended, so this is posted without holding the writer's lock, and only
    // after a successful start.
    COMMANDS_Post_Message(context->behaviour, 31, nullptr, 0);
    return 0;
}

int NAVDATA_Volara_Stop(NAVDATA_context_t *context)
{
    if (context == nullptr) {
        APP_LOG(NAVDATA, 1, "NULL param");
        return -1;
    }
    WriterLock lock(context);
    // Stopping when nothing runs is not an error, so a repeated stop does no harm. The check is
    // made under the lock.
    if (context->state != NAVDATA_STATE_RUNNING)
        return 0;
    if (NAV_DATA_MANAGER_Stop(context->writer) == 0) {
        APP_LOG(NAVDATA, 3, "> Stopped Volara");
        context->state = NAVDATA_STATE_IDLE;
        // An empty uuid goes with no open run; run_date keeps its last value.
        context->run_uuid[0] = '\0';
    } else {
        APP_LOG(NAVDATA, 1, "Volara stop failed");
    }
    return 0;
}

int NAVDATA_Set_Controller_Name(NAVDATA_context_t *context, const char *text)
{
    if (context == nullptr || text == nullptr) {
        APP_LOG(NAVDATA, 1, "NULL param");
        return -1;
    }
    // The text is handed to the writer even during a run; the log only warns that the current file
    // keeps what it had.
    if (context->state == NAVDATA_STATE_RUNNING)
        APP_LOG(NAVDATA, 3, "Controller application ID will not be in current file");
    WriterLock lock(context);
    if (NAV_DATA_MANAGER_Set_Controller_Application(context->writer, text) != 0) {
        APP_LOG(NAVDATA, 1, "Could not set Controller name");
        return NAVDATA_ERR_CONTROLLER_NAME;
    }
    return 0;
}

// Same course as NAVDATA_Set_Controller_Name, but it sets the controller's model and has its own
// error code.
int NAVDATA_Set_Controller_Type(NAVDATA_context_t *context, const char *text)
{
    if (context == nullptr || text == nullptr) {
        APP_LOG(NAVDATA, 1, "NULL param");
        return -1;
    }
    if (context->state == NAVDATA_STATE_RUNNING)
        APP_LOG(NAVDATA, 3, "Controller model will not be in current file");
    WriterLock lock(context);
    if (NAV_DATA_MANAGER_Set_Controller_Model(context->writer, text) != 0) {
        APP_LOG(NAVDATA, 1, "Could not set Controller name");
        return NAVDATA_ERR_CONTROLLER_TYPE;
    }
    return 0;
}

// The style is passed on without a range check here; a refusal by the writer comes back as
// NAVDATA_ERR_STYLE.
int NAVDATA_Set_Device_Style(NAVDATA_context_t *context, int32_t style)
{
    if (context == nullptr) {
        APP_LOG(NAVDATA, 1, "NULL param");
        return -1;
    }
    if (context->state == NAVDATA_STATE_RUNNING)
        APP_LOG(NAVDATA, 1, "Device Style will not be in current file");
    WriterLock lock(context);
    if (NAV_DATA_MANAGER_Set_Product_Style(context->writer, style) != 0) {
        APP_LOG(NAVDATA, 1, "Could not set Device Style");
        return NAVDATA_ERR_STYLE;
    }
    return 0;
}

int NAVDATA_Set_Device_Accessory(NAVDATA_context_t *context, int32_t accessory)
{
    if (context == nullptr) {
        APP_LOG(NAVDATA, 1, "NULL param");
        return -1;
    }
    if (context->state == NAVDATA_STATE_RUNNING)
        APP_LOG(NAVDATA, 1, "Device Accessory will not be in current file");
    WriterLock lock(context);
    if (NAV_DATA_MANAGER_Set_Product_Accessory(context->writer, accessory) != 0) {
        APP_LOG(NAVDATA, 1, "Could not set Device Accessory");
        return NAVDATA_ERR_ACCESSORY;
    }
    return 0;
}

// Shared by the engine sample and the message batch. The lock covers the whole list, so a start or
// stop cannot fall between two of its entries. The count may be 0, as after a pass that held no
// SETDATA message.
int NAVDATA_Set_Data(NAVDATA_context_t *context, const NAV_DATA_entry_t *list, int count)
{
    if (context == nullptr || list == nullptr) {
        APP_LOG(NAVDATA, 1, "NULL param");
        return -1;
    }
    WriterLock lock(context);
    NAV_DATA_MANAGER_Set_Data_List(context->writer, list, count);
    return 0;
}

// One pass of the thread: either an engine sample or a batch of messages. 0 asks for another pass,
// -1 ends the thread.
int NAVDATA_Volara_Process(NAVDATA_context_t *context)
{
    int64_t now = sup_time_current();
    // Checked before the mailbox, so a steady flow of messages cannot keep the samples from being
    // taken.
    if (now - context->last_sample_ms >= NAVDATA_SAMPLE_PERIOD_MS) {
        // Counts from the actual time, not the due time: a sample due at 1000 but taken at 1007
        // puts the next one a period after 1007, with no burst to catch up.
        context->last_sample_ms = now;
        take_engine_sample(context);
        return 0;
    }
    // The held SETDATA messages stay in their slots: the batch points at their values.
    NAVDATA_message_t slots[NAVDATA_BATCH_MAX];
    NAV_DATA_entry_t batch[NAVDATA_BATCH_MAX];
    int held = 0;
    NAVDATA_message_t *slot = &slots[0];
    // The limit is a point in time on the sup_time_current clock, not a duration, so time already
    // spent since the last sample shortens the wait.
    int got = sup_mbox2_timedget(
        context->mailbox, slot,
        static_cast<uint64_t>(context->last_sample_ms + NAVDATA_SAMPLE_PERIOD_MS));
    // The sample is now due, and the next pass takes it.
    if (got == mailbox_timeout)
        return 0;
    if (got != 0) {
        APP_LOG(NAVDATA, 1, "sup_mbox2_timedget failed");
        return -1;
    }
    // After the one waiting read, the rest of the queue is taken without waiting, until it is
    // empty or the batch is full.
    while (handle(context, *slot, batch, &held)) {
        // Only SETDATA messages use up a slot. For SETDATA, DEV_STYLE, SETDATA the slots are 0, 1
        // and 1 again, which leaves held at 2 with both values intact.
        slot = &slots[held];
        if (sup_mbox2_tryget(context->mailbox, slot) != 0)
            break;
    }
    // Must run before slots goes out of scope, since the entries point into it. Messages still
    // queued wait for the next pass.
    NAVDATA_Set_Data(context, batch, held);
    return 0;
}

} // extern "C"
