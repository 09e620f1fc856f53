#include "project.h"

// The program's project record, which start-up defines in the program and the features reach
// through the behaviour context.
project_t project;
