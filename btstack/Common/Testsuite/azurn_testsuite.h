/* The stack's test-suite entry; the test-suite block is not built in. */
#pragma once

#include <stdint.h>

extern "C" {
/* Logs that the block is not enabled; 1. */
uint32_t Azurn_Testsuite_StartTest(void);
}
