/*
 * Stubs without state: arguments are ignored, and the calls may come in any order.
 */
#include "azurn_objdump.h"

extern "C" {

void Azurn_Dump_Init(void) {}
void Azurn_Dump_Destroy(void) {}
void Azurn_Dump_FreeDumper(void) {}

int32_t Azurn_Dump_AllocDumper(void)
{
    return -1;
}

int32_t Azurn_PrepareDump(const char *, ...)
{
    return 0;
}

int32_t Azurn_DumpObject(const void *)
{
    return 0;
}
}
