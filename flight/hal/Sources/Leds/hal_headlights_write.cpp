#include "hal_command.h"
#include "Sources/Leds/hal_headlights_anim.h"
#include "Sources/Leds/hal_leds_mirel_log.h"
#include "Sources/Leds/hal_pca963n.h"

namespace
{

constexpr int headlights_prio_error = 3;
constexpr int16_t never_sent = -1;

/* The last pair sent; an impossible value first, so the first pair always goes out. */
int16_t last_sent[2] = {never_sent, never_sent};

} // namespace

extern "C" void HAL_leds_mirel_Headlights_write(HAL_command_t *command)
{
    HAL_headlights_t *h = &command->headlights;
    if (!h->enabled)
        return;
    /* Without a new output the pair stays the last one sent, and nothing goes out. */
    uint8_t out[2] = {h->brightness[0], h->brightness[1]};
    if (last_sent[0] != never_sent) {
        out[0] = static_cast<uint8_t>(last_sent[0]);
        out[1] = static_cast<uint8_t>(last_sent[1]);
    }
    if (!HAL_leds_mirel_Headlights_compute(h, out))
        return;
    if (out[0] == last_sent[0] && out[1] == last_sent[1])
        return;
    last_sent[0] = out[0];
    last_sent[1] = out[1];
    const uint8_t values[PCA963N_NB_REGS] = {out[0], out[1]};
    if (HAL_preparesend_genericcmd_pca963n(&h->i2c, &h->pca_state, 0xFF, 0x3, values) != 0)
        LEDS_LOG(headlights_prio_error, "libHAL's HAL_leds_mirel_Headlights_write() : error "
                                        "HAL_preparesend_genericcmd_pca963n\n");
    /* Sent even after a refused queueing, so that the batch starts empty next time. */
    if (HAL_i2c_msg_send(&h->i2c) != 0)
        LEDS_LOG(headlights_prio_error,
                 "libHAL's HAL_leds_mirel_Headlights_write() : error HAL_i2c_msg_send\n");
}
