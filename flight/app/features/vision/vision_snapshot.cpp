// Threads "thread_verticalSnapshot" and "thumbnailer_worker": one picture at a time.
#include "vision_snapshot.h"

#include <linux/videodev2.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>

#include "app_log.h"
#include "iddy/iddy.h"
#include "local_time.h"
#include "mass_storage.h"
#include "navdata.h"
#include "ozl/sup_date.h"
#include "project.h"
#include "settings.h"
#include "video_utils.h"
#include "vision.h"

extern "C" {
// Turns a picture request into a JPEG and a thumbnail on disk, using two threads and two separate
// locks. A caller leaves its request in the flag and storage number below. The snapshot thread
// picks it up, takes a frame and places a job in the exchange, then blocks until the writer thread
// has stored it. Only then does the frame go back to the device, because the job points into the
// frame's memory. The outcome is posted to the behaviour as an event, followed by state 0.
pthread_mutex_t DEV_mutex_snapshot = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t DEV_cond_snapshot = PTHREAD_COND_INITIALIZER;
// Request flag and storage number form a single slot guarded by DEV_mutex_snapshot. Two requests
// for storages 0 and 1 made before the thread wakes give one picture, for storage 1.
uint8_t DEV_takeSnapshot = 0;
uint8_t id_takeSnapshot = 0;
}

namespace
{

// The job the two threads share, under its own mutex and condition.
struct JobExchange {
    // Guards every field below. Both threads wait on the one condition, so each must test its own
    // predicate again after waking.
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
    VISION_picture_job_t job{};
    bool pending = false; // a job waits for the writer
    bool stop = false;
};

JobExchange exchange;
// Process-wide, so a restarted snapshot thread does not discard another frame once one has been
// dropped.
std::atomic<bool> first_picture{true};

// The paths of one picture, off the writer's small stack.
struct PicturePaths {
    char media[VIDEO_UTILS_PATH_MAX + 1];
    char thumb[VIDEO_UTILS_PATH_MAX + 1];
    VIDEO_UTILS_storage_t storage;
};

void post_state(VISION_context_t *context, uint8_t state, uint8_t error)
{
    // The bytes not named here are zero: the message has the full payload size whatever it
    // carries.
    uint8_t payload[VISION_PICTURE_PAYLOAD] = {state, error};
    VISION_Post_Message(context->behaviour, VISION_MSG_PICTURE_STATE, payload, sizeof payload);
}

// The first byte only says success or failure, the second gives the reason. No space for storage 0
// is sent as 1, 4, 0 and a written picture as 0, 0, 0.
void post_event(VISION_context_t *context, uint8_t result, uint8_t storage)
{
    uint8_t payload[VISION_PICTURE_PAYLOAD] = {static_cast<uint8_t>(result == 0 ? 0 : 1), result,
                                               storage};
    VISION_Post_Message(context->behaviour, VISION_MSG_PICTURE_EVENT, payload, sizeof payload);
}

// Also ends the successful path, with VISION_PICTURE_WRITTEN: every exit of the writer's steps
// goes through here, so the job and the return value cannot disagree.
uint8_t fail(VISION_picture_job_t *job, uint8_t result)
{
    job->result = result;
    return result;
}

// Null when the context has no behaviour; callers fall back to defaults in that case.
project_t *project_of(VISION_context_t *context)
{
    return context->behaviour != nullptr ? context->behaviour->project : nullptr;
}

// The still-picture device: a copy of the vision device on its snapshot stream.
struct SnapshotDevice {
    HAL_v4l2_utils_device_t device{};
    HAL_v4l2_utils_delegate_client_t client{};
    bool configured = false;
};

// The copy must come first, since the fields set after it replace the vision device's own values.
// The format is set before the buffers are requested. False leaves configured unset, which makes
// the thread's shutdown skip the buffer cleanup.
bool configure(SnapshotDevice &snap, VISION_context_t *context)
{
    HAL_v4l2_utils_copy_device(&snap.device, &context->device);
    snap.device.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    snap.device.memory = V4L2_MEMORY_MMAP;
    snap.device.width = VISION_SNAPSHOT_WIDTH;
    snap.device.height = VISION_SNAPSHOT_HEIGHT;
    snap.device.pixelformat = V4L2_PIX_FMT_MJPEG;
    snap.device.flags = VISION_SNAPSHOT_FORMAT_WORD;
    context->device.snapshot_flags = VISION_SNAPSHOT_FORMAT_WORD;
    if (HAL_v4l2_utils_set_format(&snap.device) != 0)
        return false;
    if (HAL_v4l2_utils_config_buffers(&snap.device, VISION_SNAPSHOT_BUFFERS, nullptr) != 0)
        return false;
    snap.configured = true;
    return true;
}

// Gives the index of a frame the caller must release, or a negative value, already logged, when
// there is nothing to release.
int take_snapshot(SnapshotDevice &snap)
{
    int index = HAL_v4l2_utils_delegate_getSnapshotFrame(&snap.client);
    if (index < 0)
        APP_LOG(rezodadavo, 1, "%s:%d failed to get a snapshot frame\n", __FILE__, __LINE__);
    return index;
}

// Hands the frame to the writer and waits until it is written.
uint8_t write_frame(VISION_context_t *context, SnapshotDevice &snap, int index, uint8_t storage)
{
    project_t *project = project_of(context);
    const SETTINGS_context_t *settings = project != nullptr ? project->settings : nullptr;
    const NAVDATA_context_t *navdata = project != nullptr ? project->navdata : nullptr;
    pthread_mutex_lock(&exchange.mutex);
    VISION_picture_job_t &job = exchange.job;
    // Starts from an empty job so that nothing of the previous picture remains. The exchange lock
    // is held from here until the wait, so the writer cannot see a half-filled job.
    job = VISION_picture_job_t{};
    job.storage = storage;
    job.time = sup_time_date();
    // Points straight at the device's buffer without copying the image. The caller may therefore
    // release this index only after this function returns.
    job.jpeg = static_cast<const uint8_t *>(snap.device.buffers[index].data);
    job.length = context->device.snapshot_size;
    const BEHAVIOUR_context_t *behaviour = project != nullptr ? project->behaviour : nullptr;
    // Computed before the picture info, which derives the EXIF orientation from it. Without a
    // behaviour the flight mode counts as 0, which on hardware 7 means no turn.
    job.rotate =
        VISION_Picture_Rotated(settings, behaviour != nullptr ? behaviour->drone.flight_mode : 0);
    job.run_uuid = navdata != nullptr ? navdata->run_uuid : "";
    job.run_date = navdata != nullptr ? navdata->run_date : "";
    VISION_Picture_Info(&job.info, job.time, job.rotate, settings);
    exchange.pending = true;
    pthread_cond_broadcast(&exchange.cond);
    // The wait gives up the exchange lock, which lets the writer take the job; pending turning
    // false is its sign that the result is ready.
    while (exchange.pending && !exchange.stop)
        pthread_cond_wait(&exchange.cond, &exchange.mutex);
    uint8_t result = exchange.pending ? uint8_t{VISION_PICTURE_FAILED} : job.result;
    exchange.pending = false;
    pthread_mutex_unlock(&exchange.mutex);
    return result;
}

// Entered and left with DEV_mutex_snapshot held, but released in between, so that requesters are
// not blocked during the capture and the disk write. The storage number is copied first because a
// new request may overwrite it once the lock is open.
void serve_request(VISION_context_t *context, SnapshotDevice &snap, uint8_t *last_state)
{
    uint8_t storage = id_takeSnapshot;
    if (MassStorage_Check_Full(context->behaviour, storage) == 1) {
        pthread_mutex_unlock(&DEV_mutex_snapshot);
        APP_LOG(rezodadavo, 1, "Not enough space left on device");
        post_event(context, VISION_PICTURE_NO_SPACE, storage);
        post_state(context, 0, 0);
        *last_state = 0;
        pthread_mutex_lock(&DEV_mutex_snapshot);
        DEV_takeSnapshot = 0;
        return;
    }
    pthread_mutex_unlock(&DEV_mutex_snapshot);
    APP_LOG(rezodadavo, 3, "[SNAPSHOT] Requesting\n");
    // A failed capture returns with the request still set, so the thread's loop calls this again.
    // last_state keeps such a retry from posting state 1 a second time.
    if (*last_state != 1)
        post_state(context, 1, 0);
    *last_state = 1;
    int index = take_snapshot(snap);
    // The index is tested first, so a failed capture does not use up the one-time discard. The
    // dropped frame is released before the next is taken.
    if (index >= 0 && first_picture.exchange(false)) {
        HAL_v4l2_utils_delegate_releaseSnapshotFrame(&snap.client, index);
        APP_LOG(rezodadavo, 3, "Ignore the first picture and take a new one\n");
        index = take_snapshot(snap);
    }
    if (index < 0) {
        pthread_mutex_lock(&DEV_mutex_snapshot);
        return;
    }
    uint8_t result = write_frame(context, snap, index, storage);
    pthread_mutex_lock(&DEV_mutex_snapshot);
    DEV_takeSnapshot = 0;
    pthread_mutex_unlock(&DEV_mutex_snapshot);
    APP_LOG(rezodadavo, 3, "Release snapshot frame\n");
    // Possible only now: the writer has finished reading the frame's memory.
    HAL_v4l2_utils_delegate_releaseSnapshotFrame(&snap.client, index);
    post_event(context, result, storage);
    post_state(context, 0, 0);
    *last_state = 0;
    pthread_mutex_lock(&DEV_mutex_snapshot);
}

} // namespace

extern "C" {

uint8_t VISION_Picture_Rotated(const SETTINGS_context_t *settings, int32_t flight_mode)
{
    // On hardware 7 the flight mode alone decides and settings is not read. Elsewhere, missing
    // settings or platform mean no turn.
    if (idy_get_hardware() == 7)
        return flight_mode == 1 ? 1 : 0;
    return settings != nullptr && settings->platform != nullptr &&
                   settings->platform->accessory == 4
               ? 1
               : 0;
}

void VISION_Picture_Info(JPEG_UTILS_picture_info_t *info, time_t when, uint8_t rotate,
                         const SETTINGS_context_t *settings)
{
    *info = JPEG_UTILS_picture_info_t{};
    info->width = VISION_SNAPSHOT_WIDTH;
    info->height = VISION_SNAPSHOT_HEIGHT;
    APP_LocalTime_Get(when, &info->time);
    // Orientation 3 is the EXIF value for an image turned by 180 degrees; 0 is used for an upright
    // one.
    info->orientation = rotate ? 3 : 0;
    info->options = JPEG_UTILS_OPTION_FOCAL;
    info->focal_length_35mm = 15;
    info->focal_length_mm = 1.3f;
    info->software = settings != nullptr ? settings->software_version : "";
    info->product = settings != nullptr ? settings->product_id : 0;
}

uint8_t VISION_Write_Job(VISION_picture_job_t *job, BEHAVIOUR_context_t *behaviour,
                         uint32_t product)
{
    APP_LOG(rezodadavo, 3, "Writing picture and generating thumbnail.\n");
    std::unique_ptr<PicturePaths> paths(new (std::nothrow) PicturePaths{});
    if (!paths)
        return fail(job, VISION_PICTURE_FAILED);
    MassStorage_Make_Product_Folders(product, VISION_INTERNAL_ROOT "/", nullptr);
    // Serves to reject an unknown storage number: the root it fills in is replaced by the internal
    // one further down.
    if (MassStorage_id2name(job->storage, paths->storage.root, sizeof paths->storage.root,
                            nullptr) != 0) {
        APP_LOG(rezodadavo, 1, "%s:%d Could not get path name from storageId! (id:%d)", __FILE__,
                __LINE__, job->storage);
        return fail(job, VISION_PICTURE_FAILED);
    }
    // The picture goes to the internal storage: both it and the storage asked for need room.
    if (MassStorage_Check_Full(behaviour, job->storage) == 1 ||
        MassStorage_Check_Full(behaviour, 0) == 1) {
        APP_LOG(rezodadavo, 1, "Not enough space left on device");
        return fail(job, VISION_PICTURE_NO_SPACE);
    }
    paths->storage.internal = 1;
    snprintf(paths->storage.root, sizeof paths->storage.root, "%s", VISION_INTERNAL_ROOT);
    char date[VIDEO_UTILS_DATE_SIZE];
    if (VIDEO_UTILS_Date_Text(date, job->time) != 0) {
        APP_LOG(rezodadavo, 1, "Could not generate date");
        return fail(job, VISION_PICTURE_FAILED);
    }
    if (VIDEO_UTILS_Media_File_Names(job->run_uuid != nullptr ? job->run_uuid : "", date,
                                     paths->media, paths->thumb, VIDEO_UTILS_TYPE_JPG,
                                     VIDEO_UTILS_ALLOW_INTERNAL, &paths->storage, product,
                                     behaviour) != 0) {
        APP_LOG(rezodadavo, 1, "Could not generate file name");
        return fail(job, VISION_PICTURE_FAILED);
    }
    if (JPEG_UTILS_Write_Picture(paths->media, job->jpeg, job->length, &job->info) != 0) {
        APP_LOG(rezodadavo, 1, "Failed to write snapshot %s\n", paths->media);
        return fail(job, VISION_PICTURE_FAILED);
    }
    APP_LOG(rezodadavo, 3, "Snapshot written in %s\n", paths->media);
    // Runs after the picture is on disk, so a failure here reports VISION_PICTURE_FAILED although
    // the full-size file has been written.
    if (VIDEO_UTILS_Make_Thumbnail(job->jpeg, job->length, paths->thumb, VISION_THUMBNAIL_FACTOR,
                                   job->rotate) != 0) {
        APP_LOG(rezodadavo, 1, "Could not generate thumb");
        return fail(job, VISION_PICTURE_FAILED);
    }
    APP_LOG(rezodadavo, 3, "Thumbnail generated as %s\n", paths->thumb);
    return fail(job, VISION_PICTURE_WRITTEN);
}

// Only leaves the request and returns 0 at once; whether the picture succeeded is known later from
// the posted event.
int VISION_Take_Picture(uint8_t storage)
{
    pthread_mutex_lock(&DEV_mutex_snapshot);
    DEV_takeSnapshot = 1;
    id_takeSnapshot = storage;
    pthread_cond_broadcast(&DEV_cond_snapshot);
    pthread_mutex_unlock(&DEV_mutex_snapshot);
    return 0;
}

// Wakes the thread without a request, to make it look at the context's state again. Change the
// state before calling. Taking the lock keeps the broadcast from falling between the thread's test
// and its wait.
void VISION_Wake_Snapshot(void)
{
    pthread_mutex_lock(&DEV_mutex_snapshot);
    pthread_cond_broadcast(&DEV_cond_snapshot);
    pthread_mutex_unlock(&DEV_mutex_snapshot);
}

// Keeps the exchange lock while it writes and opens it only when waiting. The product number is
// read once, at the start of the thread.
void handler_thread_snapshotThumbnailer(void *arg)
{
    auto *context = static_cast<VISION_context_t *>(arg);
    project_t *project = project_of(context);
    uint32_t product =
        project != nullptr && project->settings != nullptr ? project->settings->product_id : 0;
    APP_LOG(rezodadavo, 3, "Thumbnailer thread started.\n");
    pthread_mutex_lock(&exchange.mutex);
    while (!exchange.stop && context->state != VISION_STATE_STOPPING) {
        if (!exchange.pending) {
            pthread_cond_wait(&exchange.cond, &exchange.mutex);
            continue;
        }
        VISION_Write_Job(&exchange.job, context->behaviour, product);
        // Cleared after the write, not before, since the snapshot thread takes it as leave to read
        // the result and release the frame.
        exchange.pending = false;
        pthread_cond_broadcast(&exchange.cond);
    }
    pthread_mutex_unlock(&exchange.mutex);
    APP_LOG(rezodadavo, 3, "Exitting thumbnailer thread.\n");
}

void handler_thread_verticalSnapshot(void *arg)
{
    auto *context = static_cast<VISION_context_t *>(arg);
    SnapshotDevice snap;
    sup_thread writer_record{};
    sup_thread_handle writer = nullptr;
    // Reset before the writer exists: a stop left over from an earlier run would end it
    // immediately.
    pthread_mutex_lock(&exchange.mutex);
    exchange.stop = false;
    exchange.pending = false;
    pthread_mutex_unlock(&exchange.mutex);
    bool setup_failed = false;
    if (sup_thread_create(&writer, &writer_record, 0, handler_thread_snapshotThumbnailer, context,
                          VISION_THUMBNAILER_STACK, "thumbnailer_worker") != 0) {
        APP_LOG(rezodadavo, 1, "Failed to create thumbnailer worker thread (%i).\n", -1);
        writer = nullptr;
        setup_failed = true;
    } else {
        sup_thread_resume(writer);
        setup_failed = !configure(snap, context);
    }
    // Attempted even when the setup failed, because the final state is posted only in the
    // registered branch; a failed setup then skips the loop and reports state 2 with error 1.
    bool registered =
        HAL_v4l2_utils_delegate_start(&snap.client, &context->device, nullptr, nullptr) == 0;
    uint8_t final_state[2] = {2, 0};
    uint8_t last_state = 0;
    if (!registered) {
        APP_LOG(rezodadavo, 1, "failed to start vertical snapshot v4l2 client\n");
    } else {
        APP_LOG(rezodadavo, 3, "Thread vertical snapshot !\n");
        post_state(context, 0, 0);
        if (setup_failed)
            final_state[1] = 1;
        pthread_mutex_lock(&DEV_mutex_snapshot);
        while (!setup_failed && context->state != VISION_STATE_STOPPING) {
            // A request made while the last one was served is not waited for again.
            if (!DEV_takeSnapshot &&
                pthread_cond_wait(&DEV_cond_snapshot, &DEV_mutex_snapshot) != 0) {
                APP_LOG(rezodadavo, 1, "[SNAPSHOT] error wait\n");
                final_state[1] = 1;
                break;
            }
            // Tested again because the wait also ends on a plain wake-up or spuriously, with no
            // request made.
            if (DEV_takeSnapshot && context->state != VISION_STATE_STOPPING)
                serve_request(context, snap, &last_state);
        }
        pthread_mutex_unlock(&DEV_mutex_snapshot);
        post_state(context, final_state[0], final_state[1]);
    }
    // Setting stop under the lock means the writer cannot miss it between its test and its wait.
    // The writer goes first, then the client, then the buffers its jobs pointed into.
    pthread_mutex_lock(&exchange.mutex);
    exchange.stop = true;
    pthread_cond_broadcast(&exchange.cond);
    pthread_mutex_unlock(&exchange.mutex);
    if (writer != nullptr)
        sup_thread_delete(writer);
    if (registered && HAL_v4l2_utils_delegate_stop(&snap.client) != 0)
        APP_LOG(rezodadavo, 1, "failed to stop vertical snapshot v4l2 client\n");
    if (snap.configured)
        HAL_v4l2_utils_cleanup_buffer(&snap.device);
    APP_LOG(rezodadavo, 3, "Thread vertical_snapshot : byebye...");
}

} // extern "C"
