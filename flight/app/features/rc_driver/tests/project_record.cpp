// The feature record that start-up defines in the program.
#include "project.h"

project_t project;
