// i2c-tool (8-bit registers, 16-bit register addresses) and i2c-tool-2b (16-bit values): bus
// scan and one register read or write on "I2C_DEVICE" (default "/dev/i2c-0").
#pragma once

extern "C" {
int i2c_tool_main(int argc, char **argv);
int i2c_tool_2b_main(int argc, char **argv);
}
