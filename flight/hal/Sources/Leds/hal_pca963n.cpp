/*
 * Queues the I2C writes that reset, set up and drive the headlights' LED controller, and runs the
 * bring-up. The prepare functions add messages to the bus's current batch, and nothing goes out
 * until HAL_i2c_msg_send, so a caller sends after preparing. HAL_pca963n_state_t mirrors the
 * LEDOUT value last queued, which lets a command leave that register alone when its value does not
 * change.
 */
#include "Sources/Leds/hal_pca963n.h"

#include <string.h>

#include "hal_log.h"

namespace
{

struct reg_write {
    uint8_t reg;
    uint8_t value;
};

// The loop that queues this table stops at PCA963N_REG_END, so that entry has to stay last.
constexpr reg_write init_sequence[] = {
    {PCA963N_AUTO_INCREMENT | PCA963N_REG_MODE1, 0x00},  /* normal mode */
    {PCA963N_AUTO_INCREMENT | PCA963N_REG_MODE2, 0x04},  /* totem-pole outputs */
    {PCA963N_AUTO_INCREMENT | PCA963N_REG_LEDOUT, 0xAA}, /* all four on individual PWM */
    {PCA963N_REG_END, 0},
};

void set_defaults(HAL_headlights_t *h)
{
    // Slot 0 stays all zero; slots 1 to 4 carry their own index as first field.
    memset(h->anims, 0, sizeof h->anims);
    h->anims[1] = {1, 0, 0, 32, 1000.0f, 0.0f, 0.0f, 3600000.0f, 0};
    h->anims[2] = {2, 0, 0, 64, 0.0f, 0.0f, 0.0f, 3000.0f, 0};
    h->anims[3] = {3, 0, 0, 64, 5000.0f, 0.0f, 50.0f, 3600000.0f, 0};
    h->anims[4] = {4, 0, 0, 64, 3000.0f, 0.0f, 50.0f, 150.0f, 0};
    h->current_anim = 0;
    h->min_interval = 50;
    h->present = 1;
}

// Returns true on a failure, so the && chain in pca963n_init() stops at the first step that logs
// one.
bool failed(int ret, const char *step)
{
    if (ret == 0)
        return false;
    OZL_LOG(libHAL, 3, "libHAL's pca963n_init() : error %s : %d\n", step, ret);
    return true;
}

} // namespace

extern "C" {

int HAL_preparereset_pca963n(HAL_i2c_bus *bus)
{
    const uint8_t reset[2] = {0xA5, 0x5A};
    return HAL_i2c_write2_msg(bus, PCA963N_RESET_ADDRESS, reset, sizeof reset);
}

int8_t HAL_prepareinit_pca963n(HAL_i2c_bus *bus, HAL_pca963n_state_t *state)
{
    int ret = 0;
    for (const reg_write *w = init_sequence; w->reg != PCA963N_REG_END; w++)
        ret = HAL_i2c_msg_prepare_write(bus, PCA963N_I2C_ADDRESS, w->reg, &w->value, 1);
    // Has to match the LEDOUT value in init_sequence, or the first generic command would compare
    // against a wrong mirror.
    state->leds = 0xFF;
    state->ledout = 0xAA;
    return static_cast<int8_t>(ret);
}

int8_t HAL_preparesend_genericcmd_pca963n(HAL_i2c_bus *bus, HAL_pca963n_state_t *state,
                                          uint8_t led_mask, uint8_t reg_mask,
                                          const uint8_t values[PCA963N_NB_REGS])
{
    uint8_t ledout = state->ledout;
    for (int n = 0; n < 4; n++) {
        uint8_t mode = (led_mask & (1u << n)) ? PCA963N_LEDOUT_PWM : PCA963N_LEDOUT_FULL_ON;
        // Each LED owns two bits of LEDOUT. With led_mask 0x3, LEDs 0 and 1 get 10 and LEDs 2 and
        // 3 get 01, which gives 0x5A.
        ledout = static_cast<uint8_t>((ledout & ~(0x3u << (2 * n))) | (mode << (2 * n)));
    }
    state->leds = led_mask;
    int ret = 0;
    for (int n = 0; n < PCA963N_NB_REGS; n++) {
        if (!(reg_mask & (1u << n)))
            continue;
        // Bit 1 of reg_mask, for example, writes values[1] to 0x80 | (0x02 + 1) = 0x83.
        const uint8_t bytes[2] = {
            static_cast<uint8_t>(PCA963N_AUTO_INCREMENT | (PCA963N_REG_PWM0 + n)), values[n]};
        ret = HAL_i2c_write2_msg(bus, PCA963N_I2C_ADDRESS, bytes, sizeof bytes);
    }
    if (ledout != state->ledout) {
        state->ledout = ledout;
        HAL_i2c_msg_prepare_write(bus, PCA963N_I2C_ADDRESS,
                                  PCA963N_AUTO_INCREMENT | PCA963N_REG_LEDOUT, &ledout, 1);
    }
    return static_cast<int8_t>(ret);
}

void pca963n_init(HAL_headlights_t *h, const char *path)
{
    set_defaults(h);
    const uint8_t off[PCA963N_NB_REGS] = {};
    if (!failed(HAL_i2c_msg_open(&h->i2c, path), "HAL_i2c_msg_open") &&
        !failed(HAL_preparereset_pca963n(&h->i2c), "HAL_preparereset_pca963n") &&
        !failed(HAL_i2c_msg_send(&h->i2c), "HAL_i2c_msg_send") &&
        !failed(HAL_prepareinit_pca963n(&h->i2c, &h->pca_state), "HAL_prepareinit_pca963n") &&
        !failed(HAL_i2c_msg_send(&h->i2c), "HAL_i2c_msg_send") &&
        !failed(HAL_preparesend_genericcmd_pca963n(&h->i2c, &h->pca_state, 0xFF, 0x3, off),
                "HAL_preparesend_genericcmd_pca963n"))
        failed(HAL_i2c_msg_send(&h->i2c), "HAL_i2c_msg_send");
    // Reached whether or not the chain above succeeded, so a failed bring-up still leaves the
    // headlights enabled.
    h->last_update = 0;
    h->enabled = 1;
}

} // extern "C"
