/* Interoperability warnings sent to the applications as MIOP_WARNING. The warning word holds
 * the code in bits 0-7, the sub-code in bits 8-15 and the parameter's low 16 bits above. */
#pragma once

#include <stdint.h>

/* Timer ids that name no timer. */
#define AZURN_IOP_NO_TIMER 0xFFFFFFFFu
#define AZURN_IOP_NO_TIMER_ALT 0xFFFFFFFEu

extern "C" {
uint32_t Azurn_Iop_MakeIopParam(uint8_t code, uint8_t subcode, uint32_t param);
uint32_t Azurn_Iop_GetIopParam(uint32_t warning);
/* Notify the warning to every application at once. */
void Azurn_Iop_SendWarning(uint8_t code, uint8_t subcode, uint32_t param);
void Azurn_Iop_SendWarningEx(uint32_t warning);
/* Notifies the warning after delay_ms from the plain timer thread; the timer id, or
 * AZURN_IOP_NO_TIMER when no timer could be armed. */
uint32_t Azurn_Iop_SendWarningTimed(uint8_t code, uint8_t subcode, uint32_t param,
                                    uint64_t delay_ms);
void Azurn_Iop_SendWarningTimed_Cb(uint32_t timer_msg, uint32_t warning);
void Azurn_Iop_CancelWarningTimed(uint32_t timer_id);
}
