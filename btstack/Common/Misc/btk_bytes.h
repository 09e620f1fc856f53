/* Byte helpers of the stack: address and key comparisons, big-endian numbers, a file read
 * that never ends inside a UTF-8 sequence, and the stack's random generator. */
#pragma once

#include <stdint.h>
#include <stdio.h>

extern "C" {
/* 1 when equal; 0 otherwise or for a null address. */
int BtK_CompareBDAdd(const uint8_t *a, const uint8_t *b);
int BtK_CompareBDAddToNull(const uint8_t *address);
int BtK_CompareLinkkeyToNull(const uint8_t *key);
uint64_t BtK_Big_Endian_To_Value(const uint8_t *bytes, int32_t count);
/* The low count bytes of value, most significant first. */
void BtK_Value_To_Big_Endian(uint64_t value, uint8_t *bytes, int32_t count);
/* Up to size - 5 bytes, then the rest of a UTF-8 sequence cut at the end; 0 below 6. */
size_t Azurn_Utf8fread(void *buffer, size_t size, FILE *stream);

/* A shift register seeded from "rand.bin" (or the clock): not for keys. */
void Azurn_Rand_Init(void);
uint32_t Azurn_Rand(void);
/* The state, for tests and diagnostics. */
uint64_t Azurn_Rand_State(void);
}
