#include "instruction_count.h"

/* Kept out of line and apart (never merged with another empty function): the counter finds
 * them by name. */
__attribute__((noipa)) void instruction_count_begin(void)
{
    __asm__ volatile("");
}

__attribute__((noipa)) void instruction_count_end(void)
{
    __asm__ volatile("");
}
