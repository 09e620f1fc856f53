/* The UART ids the stack is given by its host. */
#pragma once

#include <stdint.h>

#define UART_INVALID_ID 0xFFFFFFFFu

extern "C" {
void UART_Tqmx_Set_Id(uint32_t id); /* initially 0xFFFFFFFF */
uint32_t UART_Tqmx_Get_Id(void);
void UART_Bluetooth_Set_Id(uint32_t id); /* initially 0 */
uint32_t UART_Bluetooth_Get_Id(void);
void UART_Gsm_Set_Id(uint32_t id);
uint32_t UART_Gsm_Get_Id(void);
void UART_Gps_Set_Id(uint32_t id);
uint32_t UART_Gps_Get_Id(void);
void UART_Avdtp_Set_Id(uint32_t id);
uint32_t UART_Avdtp_Get_Id(void);
void UART_Amp_Set_Id(uint32_t id); /* initially 0xFFFFFFFF */
uint32_t UART_Amp_Get_Id(void);
/* 1 for ids 0 to 3. */
int32_t UART_Is_Valid_Id(uint32_t id);
}
