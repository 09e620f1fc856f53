// mirel_emergency_stop: stops the motors (and on the nexa edition the motor driver and the
// headlights) without the flight program; powers the product off when it cannot.
#pragma once

extern "C" int emergency_stop_main(int argc, char **argv);
