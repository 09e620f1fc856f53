#include "behaviour_outside.h"

#include <stdlib.h>

#include "ozl/ozl_board.h"

#include "ozl/ozl_clock.h"

namespace
{

// A program of the product: the board's own, with the board's PATH.
int system_exec(const char *path, char *const argv[])
{
    return ozl_board_execv(path, argv);
}

// The platform's system(): under a board root, the board's shell and programs.
int system_run(const char *command)
{
    return system(command);
}

int system_set_clock(const struct timeval *time)
{
    return ozl_clock_set(time);
}

const BEHAVIOUR_outside_t *current = &BEHAVIOUR_System_Outside;

} // namespace

const BEHAVIOUR_outside_t BEHAVIOUR_System_Outside = {system_exec, system_run, system_set_clock};

const BEHAVIOUR_outside_t *BEHAVIOUR_Outside()
{
    return current;
}

const BEHAVIOUR_outside_t *BEHAVIOUR_Set_Outside(const BEHAVIOUR_outside_t *outside)
{
    const BEHAVIOUR_outside_t *previous = current;
    current = outside != nullptr ? outside : &BEHAVIOUR_System_Outside;
    return previous;
}
