#include "project.h"

// The program's project record, which the watchdog reaches through the behaviour context.
project_t project;
