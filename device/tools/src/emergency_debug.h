// mirel_emergency_debug: takes the product out of normal operation into a debugging state
// reachable over USB networking.
#pragma once

extern "C" {
int emergency_debug_main(int argc, char **argv);
// The pause before the USB gadget comes back; tests replace it.
extern void (*emergency_debug_sleep_ms)(unsigned ms);
}
