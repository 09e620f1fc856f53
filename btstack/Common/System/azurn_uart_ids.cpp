/*
 * Holds one id for each UART user in plain variables that the setters overwrite without checking
 * and the getters return.
 */
#include "azurn_uart_ids.h"

namespace
{

// This id and amp_id start out failing UART_Is_Valid_Id; the other four start at 0, which passes
// it even before a setter has run.
uint32_t tqmx_id = UART_INVALID_ID;
uint32_t bluetooth_id;
uint32_t gsm_id;
uint32_t gps_id;
uint32_t avdtp_id;
uint32_t amp_id = UART_INVALID_ID;

} // namespace

extern "C" {

void UART_Tqmx_Set_Id(uint32_t id)
{
    tqmx_id = id;
}
uint32_t UART_Tqmx_Get_Id(void)
{
    return tqmx_id;
}
void UART_Bluetooth_Set_Id(uint32_t id)
{
    bluetooth_id = id;
}
uint32_t UART_Bluetooth_Get_Id(void)
{
    return bluetooth_id;
}
void UART_Gsm_Set_Id(uint32_t id)
{
    gsm_id = id;
}
uint32_t UART_Gsm_Get_Id(void)
{
    return gsm_id;
}
void UART_Gps_Set_Id(uint32_t id)
{
    gps_id = id;
}
uint32_t UART_Gps_Get_Id(void)
{
    return gps_id;
}
void UART_Avdtp_Set_Id(uint32_t id)
{
    avdtp_id = id;
}
uint32_t UART_Avdtp_Get_Id(void)
{
    return avdtp_id;
}
void UART_Amp_Set_Id(uint32_t id)
{
    amp_id = id;
}
uint32_t UART_Amp_Get_Id(void)
{
    return amp_id;
}

int32_t UART_Is_Valid_Id(uint32_t id)
{
    return id <= 3 ? 1 : 0;
}
}
