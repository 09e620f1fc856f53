// The USB device release number from the board's revisions.
#pragma once

// "%.2u%.2u" of hardware and board revision (decimal texts), "9999" when they do not parse.
void storage_release_number(const char *hwrev, const char *pcbrev, char out[5]);
