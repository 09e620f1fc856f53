/* Object-dump entry points: kept for the callers, they do nothing in this stack. */
#pragma once

#include <stdint.h>

extern "C" {
void Azurn_Dump_Init(void);
void Azurn_Dump_Destroy(void);
void Azurn_Dump_FreeDumper(void);
/* -1: no dumper. */
int32_t Azurn_Dump_AllocDumper(void);
/* 0. */
int32_t Azurn_PrepareDump(const char *format, ...);
int32_t Azurn_DumpObject(const void *object);
}
