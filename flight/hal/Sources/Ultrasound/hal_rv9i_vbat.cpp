/*
 * Reads the battery through the ultrasound character device and converts the raw count to volts
 * and a percentage. Init opens the device and fills the battery slot with its read and free
 * operations; read is meant to be called at the HAL rate and reaches the device once per divider
 * calls.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>

#include "hal_log.h"
#include "hal_rate_divider.h"
#include "Sources/Ultrasound/hal_rv9i_adc.h"
#include "Sources/Ultrasound/hal_ultra_snd.h"
#include "ozl/ozl_dev.h"

namespace
{

struct vbat_device {
    int fd;
};

// A count of 700 gives 3.2354 V, which is 29 percent of the way from empty_v to full_v after
// truncation.
constexpr float volts_per_count = 4.622f / 1000.0f;
constexpr float empty_v = 3.0f;
constexpr float full_v = 3.8f;

} // namespace

extern "C" {

int HAL_RV9I_vbat_init(HAL_context_t *hal, const char *path, uint32_t rate, int init_arg)
{
    int fd = ozl_dev_open(path, O_RDWR);
    int ret = 0;
    if (fd < 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_vbat_init() : error open driver");
        ret = -1;
    }
    auto *dev = static_cast<vbat_device *>(calloc(1, sizeof(vbat_device)));
    if (dev == nullptr) {
        if (fd >= 0)
            ozl_dev_close(fd);
        return -ENOENT;
    }
    /* Sent even without a device: its refusal is the error reported. */
    if (ozl_dev_ioctl(fd, HAL_ULTRA_SND_BATTERY_INIT, &init_arg) < 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_vbat_init(): error ioctl BATTERY_INIT");
        ret = -ESRCH;
    }
    if (ret != 0) {
        if (fd >= 0)
            ozl_dev_close(fd);
        free(dev);
        return ret;
    }
    dev->fd = fd;
    HAL_vbat_t *slot = &hal->HAL_vbat;
    // The slot now owns dev and its descriptor; HAL_RV9I_vbat_free releases both.
    slot->device = dev;
    slot->divider = HAL_rate_divider(rate, 1000);
    slot->read_rate = rate / slot->divider;
    slot->counter = 0;
    slot->read = HAL_RV9I_vbat_read;
    slot->free = HAL_RV9I_vbat_free;
    hal->vbat_present = 1;
    return 0;
}

int HAL_RV9I_vbat_read(HAL_vbat_t *slot, HAL_acquisition_t *sample)
{
    slot->counter++;
    // With a divider of 4, three calls return 0 and leave the sample alone, and the fourth reads.
    // HAL_STATUS_VBAT, not the return value, marks a fresh reading.
    if (slot->counter != slot->divider)
        return 0;
    // Reset before the request, so a failed read waits a full period before the next try.
    slot->counter = 0;
    auto *dev = static_cast<vbat_device *>(slot->device);
    uint32_t raw = 0;
    if (ozl_dev_ioctl(dev->fd, HAL_ULTRA_SND_BATTERY_READ, &raw) < 0) {
        OZL_LOG(libHAL, 3, "libHAL's HAL_RV9I_vbat_read() : error ioctl BATTERY doesn't work");
        return -ESRCH;
    }
    HAL_vbat_SI_t *out = &sample->HAL_vbat_SI;
    // Both fields become -1 and the status bit is not raised, though the call returns 0.
    if (raw > HAL_ULTRA_SND_RAW_MAX) {
        out->vbat_V = -1.0f;
        out->vbat_percent = -1;
        return 0;
    }
    float v = static_cast<float>(raw) * volts_per_count;
    out->vbat_V = v;
    if (v < empty_v)
        out->vbat_percent = 0;
    else if (v > full_v)
        out->vbat_percent = 100;
    else
        out->vbat_percent = static_cast<int32_t>((v - empty_v) / (full_v - empty_v) * 100.0f);
    sample->status |= HAL_STATUS_VBAT;
    return 0;
}

void HAL_RV9I_vbat_free(HAL_vbat_t *slot)
{
    auto *dev = static_cast<vbat_device *>(slot->device);
    // Clearing the pointer below makes a repeated call harmless.
    if (dev != nullptr) {
        ozl_dev_close(dev->fd);
        free(dev);
    }
    slot->device = nullptr;
}

} // extern "C"
