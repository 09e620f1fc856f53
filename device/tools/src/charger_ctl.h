// charger-ctl: configures the battery charger for the product and the USB power source, and
// publishes the charge rate.
#pragma once

extern "C" {
int charger_ctl_main(int argc, char **argv);
// The pauses between steps; tests replace it.
extern void (*charger_ctl_sleep_ms)(unsigned ms);
}
