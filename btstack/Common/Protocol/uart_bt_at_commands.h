/* Numbers of the AT commands the engine treats by name. */
#pragma once

/* Names the rows of the AT engine's command table that code singles out, such as the dial and
   hang-up commands; each value is the number the engine keeps for a command while it is in
   progress. */
#define ATBT_CMD_CIMI 0x01u
#define ATBT_CMD_CPBR_TEST 0x04u
#define ATBT_CMD_CPBS_TEST 0x0Bu
#define ATBT_CMD_ATA 0x0Eu
#define ATBT_CMD_DIAL 0x13u
#define ATBT_CMD_CPBR 0x14u
#define ATBT_CMD_CBC 0x17u
#define ATBT_CMD_CIND_READ 0x2Au
#define ATBT_CMD_HANG_UP 0x28u
#define ATBT_CMD_HANG_UP_BYPASS 0x29u
/* ATBT_lastdial posts this number a second time when the phone first answers ERROR. */
#define ATBT_CMD_LAST_DIAL 0x2Eu
#define ATBT_CMD_VGM 0x33u
#define ATBT_CMD_VGS 0x34u
#define ATBT_CMD_CHLD_TEST 0x37u
#define ATBT_CMD_CSQ 0x3Au
#define ATBT_CMD_BRSF_FULL 0x4Cu
#define ATBT_CMD_BRSF_SHORT 0x4Du
#define ATBT_CMD_ATH 0x52u
#define ATBT_CMD_CPIN 0x56u
#define ATBT_CMD_CLCC 0x5Au
#define ATBT_CMD_CSCS 0x60u
#define ATBT_CMD_CSCS_READ 0x61u
#define ATBT_CMD_CPBR_SAGEM 0x6Fu
#define ATBT_CMD_VTS 0x75u
#define ATBT_CMD_DIAL_LAST_NUMBER 0x85u
#define ATBT_CMD_VGR 0x86u
#define ATBT_CMD_VGT 0x87u
#define ATBT_CMD_CUSTOM 0x88u
#define ATBT_CMD_BAC_WIDE 0x94u
#define ATBT_CMD_BAC 0x95u
#define ATBT_CMD_BIA 0x99u
#define ATBT_CMD_XAPL 0x9Au
#define ATBT_CMD_IPHONEACCEV 0x9Bu
#define ATBT_CMD_BIND_SET 0x9Fu
#define ATBT_CMD_BIEV 0xA2u
