/*
 * Holds the device-independent part of the ultrasound chain, calling the hardware through the
 * operations in the context. A command is left in a slot under command_mutex and carried out by
 * the ultrasound thread at its next wake-up. For a valid recording, HAL_ultrasound_process rotates
 * the echo lists, detects and matches echoes, and publishes a result under result_mutex.
 * HAL_ultrasound_fill_acquisition then copies that result into a sample. The driver must set the
 * sample and curve counts before HAL_ultrasound_init.
 */
#include "Sources/Ultrasound/hal_ultrasound.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include "hal_log.h"
#include "hal_rate_divider.h"

namespace
{

void empty_list(HAL_ultrasound_echo_list_t *list)
{
    memset(list, 0, sizeof *list);
}

// Two layouts exist: with no curve count, threshold_tab owns a single curve; otherwise the array
// owns the curves and threshold_tab points at entry 0. HAL_ultrasound_free tells them apart by
// whether threshold_tab_array is null.
int allocate_curves(HAL_ultrasound_ctx *us)
{
    size_t bytes = us->nb_samples * sizeof(uint16_t);
    if (us->nb_threshold_tab == 0) {
        us->threshold_tab = static_cast<uint16_t *>(calloc(1, bytes));
        if (us->threshold_tab == nullptr) {
            OZL_LOG(libHAL, 3, "libHAL's HAL_ultrasound_init() : error malloc threshold_tab");
            return -1;
        }
        return 0;
    }
    us->threshold_tab_array =
        static_cast<uint16_t **>(calloc(us->nb_threshold_tab, sizeof(uint16_t *)));
    if (us->threshold_tab_array == nullptr) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_ultrasound_init() : error malloc threshold_tab");
        return -1;
    }
    for (uint32_t k = 0; k < us->nb_threshold_tab; k++) {
        us->threshold_tab_array[k] = static_cast<uint16_t *>(calloc(1, bytes));
        if (us->threshold_tab_array[k] == nullptr) {
            OZL_LOG(libHAL, 3,
                    "libHAL's HAL_ultrasound_init() : error malloc threshold_tab_array[%d]", k);
            return -1;
        }
    }
    us->threshold_tab = us->threshold_tab_array[0];
    return 0;
}

// An operation the driver did not install gives -EINTR.
int apply(int (*op)(HAL_ultrasound_ctx *, uint8_t), HAL_ultrasound_ctx *us, uint8_t arg)
{
    return op != nullptr ? op(us, arg) : -EINTR;
}

} // namespace

extern "C" {

int HAL_ultrasound_init(HAL_ultrasound_ctx *us)
{
    HAL_ultrasound_reset_detector(us);
    for (auto &list : us->lists)
        empty_list(&list);
    /* The first recording takes list 0: the one before it stands for the empty previous
     * recording, or the first recording would be matched against itself. */
    us->current_list = HAL_US_NB_LISTS - 1;
    if (us->nb_samples == 0) {
        OZL_LOG(libHAL, 3,
                "libHAL's HAL_ultrasound_init() : Warning no memory allocated to stocked raw "
                "acquisition adc data");
    } else {
        us->raw_adc_data_tab = static_cast<int32_t *>(calloc(us->nb_samples, sizeof(int32_t)));
        if (us->raw_adc_data_tab == nullptr) {
            OZL_LOG(libHAL, 3, "libHAL's HAL_ultrasound_init() : error malloc raw_adc_data_tab");
            return -1;
        }
        if (allocate_curves(us) != 0)
            return -1;
    }
    if (sup_flag_init(&us->flag) != 0)
        return -ENOEXEC;
    if (sup_mutex_init(&us->command_mutex, 0) != 0 || sup_mutex_init(&us->result_mutex, 0) != 0)
        return -EBADF;
    return 0;
}

// Does not stop the thread, so the caller must make sure that nothing still uses the context.
void HAL_ultrasound_free(HAL_ultrasound_ctx *us)
{
    free(us->raw_adc_data_tab);
    us->raw_adc_data_tab = nullptr;
    // With an array, threshold_tab and next_threshold_tab merely point into it; freeing them as
    // well would free a curve twice.
    if (us->threshold_tab_array != nullptr) {
        for (uint32_t k = 0; k < us->nb_threshold_tab; k++)
            free(us->threshold_tab_array[k]);
        free(us->threshold_tab_array);
    } else {
        free(us->threshold_tab);
    }
    us->threshold_tab_array = nullptr;
    us->threshold_tab = us->next_threshold_tab = nullptr;
    HAL_ultrasound_debug_free(us);
    if (sup_mutex_destroy(&us->command_mutex) != 0 || sup_mutex_destroy(&us->result_mutex) != 0)
        OZL_LOG(libHAL, 3, "libHAL's HAL_ultrasound_free() : error destruction mutex");
    if (sup_flag_destroy(&us->flag) != 0)
        OZL_LOG(libHAL, 3, "libHAL's HAL_ultrasound_free() : error destruction flag");
}

// There is one slot, so a command written before the thread has taken the previous one replaces
// it.
int HAL_ultrasound_memcpy_command(HAL_ultrasound_ctx *us, const HAL_command_t *command)
{
    if (sup_mutex_lock(&us->command_mutex) != 0) {
        OZL_LOG(libHAL, 3, "HAL_ultrasound_memcpy_command: mutex lock failed");
        return -EBADF;
    }
    us->command.command = static_cast<uint32_t>(command->HAL_ultrasound_command);
    us->command.mode = command->ultrasound_mode;
    us->command.nb_pulses = command->ultrasound_nb_pulses;
    us->command.voltage_mode = command->ultrasound_voltage_mode;
    us->command.frequency = static_cast<uint32_t>(command->ultrasound_frequency);
    if (sup_mutex_unlock(&us->command_mutex) != 0) {
        OZL_LOG(libHAL, 3, "HAL_ultrasound_memcpy_command: mutex unlock failed");
        return -EBADF;
    }
    return 0;
}

int HAL_ultrasound_set_command(HAL_ultrasound_ctx *us)
{
    sup_mutex_lock(&us->command_mutex);
    // Copying and clearing under the lock makes a command run once, and lets the operations below
    // run without holding up the writer.
    HAL_ultrasound_command_t c = us->command;
    us->command.command = 0;
    sup_mutex_unlock(&us->command_mutex);
    if (c.command == 0)
        return 0;
    OZL_LOG(libHAL, 7, "%s: set command %d \n", "HAL_ultrasound_set_command", c.command);
    const HAL_ultrasound_ops_t &ops = us->ops;
    int ret = 0;
    // The mode command has to stand alone, while the others are bits that can be combined. Stop is
    // tested after start, so it wins when both are set. The value returned is that of the last
    // operation run.
    if (c.command == HAL_US_CMD_MODE)
        ret = apply(ops.set_mode, us, c.mode);
    if (c.command & HAL_US_CMD_NB_PULSES)
        ret = apply(ops.set_nb_pulses, us, c.nb_pulses);
    if (c.command & HAL_US_CMD_VOLTAGE_MODE) {
        OZL_LOG(libHAL, 6, "voltage_mode : %d", c.voltage_mode);
        ret = apply(ops.set_voltage_mode, us, c.voltage_mode);
    }
    if (c.command & HAL_US_CMD_FREQUENCY) {
        OZL_LOG(libHAL, 6, "set_frequency : %d", c.frequency);
        ret = ops.set_frequency != nullptr ? ops.set_frequency(us, c.frequency) : -EINTR;
    }
    if (c.command & HAL_US_CMD_START)
        ret = ops.start != nullptr ? ops.start(us) : -EINTR;
    if (c.command & HAL_US_CMD_STOP)
        ret = ops.stop != nullptr ? ops.stop(us) : -EINTR;
    return ret;
}

int US_default_set_frequency(HAL_ultrasound_ctx *us, uint32_t wanted)
{
    if (wanted == 0)
        return -EIO;
    uint32_t divider = HAL_rate_divider(us->hal_frequency, wanted);
    uint32_t frequency = us->hal_frequency / divider;
    // Compares the frequency obtained after division, not the one asked for. The recording length
    // is not recomputed here, so going past the maximum could leave too little time for a
    // recording.
    if (frequency > us->max_frequency) {
        OZL_LOG(libHAL, 3, "%s: wanted frequency (%d) superior to max frequency (%d)\n",
                "US_default_set_frequency", wanted, us->max_frequency);
        return -EIO;
    }
    // Must come before us->frequency is overwritten. A slower rate allows a larger shift: 100
    // samples at 20 Hz become 200 at 10 Hz. The 64-bit product avoids overflow.
    if (frequency > 0 && us->frequency > 0)
        us->max_shift =
            static_cast<int32_t>(static_cast<int64_t>(us->max_shift) * us->frequency / frequency);
    us->divider = divider;
    us->frequency = frequency;
    return 0;
}

// A driver either installs launch_acquisition, which then does the whole job, or both launch_adc
// and pulse_pwm. In the second case the pulse follows only if the ADC launch succeeded.
int HAL_ultrasound_launch_acquisition(HAL_ultrasound_ctx *us)
{
    HAL_ultrasound_reset_detector(us);
    if (us->ops.launch_acquisition != nullptr)
        return us->ops.launch_acquisition(us);
    if (us->ops.pulse_pwm == nullptr || us->ops.launch_adc == nullptr) {
        OZL_LOG(libHAL, 3,
                "error libHAL's HAL_ultrasound_launch_acquisition() : callback launch_acquisition "
                "NULL and callbacks pulse_pwm or/and launch_adc NULL too");
        return -EINTR;
    }
    int ret = us->ops.launch_adc(us);
    __atomic_store_n(&us->cycles_elapsed, 0, __ATOMIC_RELAXED);
    if (ret == 0)
        ret = us->ops.pulse_pwm(us);
    return ret;
}

int HAL_ultrasound_process(HAL_ultrasound_ctx *us)
{
    us->status = 0;
    if (us->ops.read_adc == nullptr)
        return -EINTR;
    // A failed read returns before anything is published, so the previous result stays in place.
    int ret = us->ops.read_adc(us);
    if (ret != 0)
        return ret;
    bool valid = !us->invalid_recording && !us->no_new_data;
    if (valid) {
        // Lists rotate only for valid recordings, so previous_list stays on the last usable one
        // across discarded or missing recordings. The new list is emptied because its slot may
        // hold echoes from an earlier turn.
        us->previous_list = us->current_list;
        us->current_list = us->number_HAL_ultrasound % HAL_US_NB_LISTS;
        us->number_HAL_ultrasound++;
        empty_list(&us->lists[us->current_list]);
        HAL_ultrasound_detect_echoes(us);
        HAL_ultrasound_match_echoes(us);
        us->gradient = HAL_ultrasound_gradient(us);
        us->nb_echoes = HAL_ultrasound_count_echoes(&us->lists[us->current_list], us->echo_window);
        if (us->debug_enabled)
            HAL_ultrasound_debug_write(us);
    }
    ret = HAL_ultrasound_data_format(us);
    // The switch waits until detection is over, so one recording is not judged with two curves,
    // and it skips invalid recordings.
    if (valid && us->next_threshold_tab != nullptr) {
        us->threshold_tab = us->next_threshold_tab;
        us->next_threshold_tab = nullptr;
    }
    return ret;
}

// For an invalid or missing recording, altitude, echo count and new_measure are zeroed, while the
// echo lists keep their earlier content.
int HAL_ultrasound_data_format(HAL_ultrasound_ctx *us)
{
    if (sup_mutex_lock(&us->result_mutex) != 0) {
        OZL_LOG(libHAL, 3, "HAL_ultrasound_data_format: mutex lock failed");
        return -EBADF;
    }
    HAL_ultrasound_SI_t &r = us->result;
    r.reserved1 = 0;
    r.reserved2 = 0;
    if (us->invalid_recording || us->no_new_data) {
        r.altitude = 0.0f;
        r.nb_echoes = 0;
        r.new_measure = 0;
        r.us_status = HAL_US_STATUS_INVALID;
    } else {
        // A begin of 0 stands for no echo; the result still counts as a new measure, with the
        // status telling the two cases apart.
        if (us->selected_echo.begin == 0) {
            r.altitude = 0.0f;
            us->status = HAL_US_STATUS_NO_ECHO;
        } else {
            // The factor 2 accounts for the way out and back: at 132300 Hz, an echo at sample 1323
            // took 10 ms, so the distance is what sound covers in 5 ms.
            r.altitude = static_cast<float>(us->selected_echo.begin) * HAL_US_SOUND_SPEED /
                         (2.0f * static_cast<float>(us->adc_frequency));
        }
        r.us_status = us->status;
        r.nb_echoes = us->nb_echoes;
        r.current_echoes = us->lists[us->current_list];
        r.previous_echoes = us->lists[us->previous_list];
        r.new_measure = 1;
    }
    if (sup_mutex_unlock(&us->result_mutex) != 0) {
        OZL_LOG(libHAL, 3, "HAL_ultrasound_data_format: mutex unlock failed");
        return -EBADF;
    }
    return 0;
}

int HAL_ultrasound_fill_acquisition(HAL_ultrasound_ctx *us, HAL_acquisition_t *sample)
{
    if (sup_mutex_lock(&us->result_mutex) != 0) {
        OZL_LOG(libHAL, 3, "HAL_ultrasound_fill_acquisition: mutex lock failed");
        return -EBADF;
    }
    // Copied before the flag is cleared, so the sample keeps new_measure set while the shared
    // result loses it. A measure thus raises HAL_STATUS_ULTRASOUND once, and later calls return
    // the same values without that bit.
    sample->HAL_ultrasound_SI = us->result;
    if (us->result.new_measure) {
        us->result.new_measure = 0;
        sample->status |= HAL_STATUS_ULTRASOUND;
    }
    if (sup_mutex_unlock(&us->result_mutex) != 0) {
        OZL_LOG(libHAL, 3, "HAL_ultrasound_fill_acquisition: mutex unlock failed");
        return -EBADF;
    }
    return 0;
}

} // extern "C"
