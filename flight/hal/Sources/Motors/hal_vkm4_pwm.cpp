/*
 * Drives the four-channel PWM device through ioctls. HAL_VKM4_pwm_init() opens the device, claims
 * the channels, sets their frequency and loads the first ratios; HAL_VKM4_pwm_start_all() then
 * starts them. Every ratio, the first ones included, goes out through HAL_VKM4_pwm_set(), four
 * channels at a time.
 */
#include "Sources/Motors/hal_vkm4_pwm.h"

#include <errno.h>
#include <fcntl.h>

#include "hal_log.h"
#include "ozl/ozl_dev.h"
#include "ozl/sup_system.h"

namespace
{

// 700 becomes 512 and so 0x00090200; a negative value becomes 0x00090000. The clamp also keeps the
// value below the base's bits, so the OR cannot disturb them.
uint32_t ratio_word(int32_t value)
{
    if (value < 0)
        value = 0;
    if (value > HAL_VKM4_PWM_RATIO_MAX)
        value = HAL_VKM4_PWM_RATIO_MAX;
    return HAL_VKM4_PWM_RATIO_BASE | static_cast<uint32_t>(value);
}

} // namespace

extern "C" {

int HAL_VKM4_pwm_init(HAL_VKM4_pwm *pwm, const char *path, const int32_t ratios[4],
                      uint32_t frequency_reg)
{
    pwm->fd = -1;
    pwm->open_words[0] = 27;
    pwm->open_words[1] = 0;
    pwm->fd = ozl_dev_open(path, O_RDWR | O_NONBLOCK);
    if (pwm->fd < 0) {
        OZL_LOG(libHAL, 3, "error libHAL's HAL_VKM4_pwm_init() : error open fd pwm_path : %s",
                path);
        return -1;
    }
    if (ozl_dev_ioctl(pwm->fd, PWM_MIREL_REQUEST) < 0) {
        // Saved first, because logging may change errno.
        int err = errno;
        OZL_LOG(libHAL, 3,
                " error libHAL's HAL_VKM4_pwm_init() : error ioctl PWM_MIREL_REQUEST, ret = %d",
                -2);
        OZL_LOG(libHAL, 3, "errno : %d", err);
        return -2;
    }
    sup_printf("Setting PWM frequency: reg value 0x%x\n", frequency_reg);
    // The request takes one word per channel, and all four run at the same frequency.
    uint32_t speeds[HAL_VKM4_PWM_CHANNELS] = {frequency_reg, frequency_reg, frequency_reg,
                                              frequency_reg};
    if (ozl_dev_ioctl(pwm->fd, PWM_MIREL_SET_SPEEDS, speeds) < 0) {
        int err = errno;
        OZL_LOG(libHAL, 3,
                " totototto error libHAL's HAL_VKM4_pwm_init() : error ioctl "
                "PWM_MIREL_SET_SPEEDS, ret = %d",
                -1);
        OZL_LOG(libHAL, 3, "errno : %d", err);
        return -2;
    }
    return HAL_VKM4_pwm_set(pwm, ratios);
}

int HAL_VKM4_pwm_set(HAL_VKM4_pwm *pwm, const int32_t values[4])
{
    uint32_t words[HAL_VKM4_PWM_CHANNELS];
    for (int c = 0; c < HAL_VKM4_PWM_CHANNELS; c++)
        words[c] = ratio_word(values[c]);
    if (ozl_dev_ioctl(pwm->fd, PWM_MIREL_SET_RATIOS, words) < 0) {
        OZL_LOG(libHAL, 3, "errno : %d", errno);
        return -2;
    }
    return 0;
}

int HAL_VKM4_pwm_start_all(HAL_VKM4_pwm *pwm)
{
    if (pwm->fd == -1)
        return -3;
    // One mask with all four bits set starts the channels in a single request.
    uint32_t mask = HAL_VKM4_PWM_ALL_CHANNELS;
    if (ozl_dev_ioctl(pwm->fd, PWM_MIREL_START, &mask) < 0)
        return -2;
    return 0;
}

} // extern "C"
