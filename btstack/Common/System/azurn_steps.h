/* The stack's start and stop as tables of named steps, run in order. */
#pragma once

#include <stddef.h>

struct AzurnStep {
    const char *name;
    bool (*run)(); /* false: the step failed */
};

/* Runs every step in order; each that fails is logged "<stage>: <name> failed" and the rest
 * still run. */
void Azurn_RunSteps(const AzurnStep *steps, size_t count, const char *stage);

/* A step that reports no failure: Call's result, if any, is not a status. */
template <auto Call> bool AzurnStepRan()
{
    static_cast<void>(Call());
    return true;
}
