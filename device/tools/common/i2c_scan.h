// The I2C tools' bus scan: every 7-bit address that answers an empty write or a one-byte read.
#pragma once

// Prints "scaning devices" and one line per address present; stops at the first address the
// bus refuses to select (its error printed). Then the help, with the tool's own usage line.
void i2c_scan(int fd, const char *usage_line);
