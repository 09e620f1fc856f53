/*
 * Runs one of three commands against the charger over I2C: load the configuration and choose an
 * input current, set a few registers back, or log the register contents. Main opens the bus and
 * passes one Charger through the helpers, which count failed transfers in it and carry on.
 * Register changes sit between writes(c, true) and writes(c, false). The input command waits for
 * the supply to be detected, turns the result into a current code, publishes it and writes it; a
 * slow insertion takes its own path and publishes nothing.
 */
#include "charger_ctl.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "flyer/i2c_dev.h"
#include "flyer/serial.h"
#include "iddy/iddy.h"
#include "kutils/sys_prop.h"
#include "ozl/sup_system.h"
#include "qlog/qlog.h"

namespace
{

qlog_cookie charger_log = {"charger-ctl"};
#define CHARGER_LOG(prio, ...) qlog_log((prio), &charger_log, __VA_ARGS__)

enum { log_crit = 2, log_err = 3, log_info = 6 };

constexpr int charger_address = 0x1C;
constexpr int reg_write_enable = 0x40, writes_on = 0x41, writes_off = 0x00;
constexpr int reg_charge = 0x14, charge_off = 0x92, charge_on = 0xD2;
constexpr int reg_input_limit = 0x0C, reg_limit_control = 0x0D, reg_apsd = 0x11;
constexpr int reg_cmd_il = 0x41, reg_aicl_code = 0x46, reg_phase = 0x4A;
constexpr int reg_source = 0x4B, reg_source_detail = 0x4C, reg_aicl_status = 0x53;
constexpr int dump_end = 0x50;
constexpr int source_sdp = 0x10, source_cdp = 0x80, detail_slow = 0x80, aicl_done = 0x10;

struct RegValue {
    int reg, value;
};

// Registers 0x03, 0x14, 0x1B and 0x1C are absent: product_settings writes three of them, and 0x14
// is the charge switch that input() writes before and after this table.
constexpr RegValue config_table[] = {
    {0x00, 0x0E}, {0x01, 0x01}, {0x02, 0x70}, {0x04, 0x18}, {0x05, 0x51}, {0x06, 0x00},
    {0x07, 0x00}, {0x08, 0x00}, {0x09, 0x00}, {0x0A, 0x00}, {0x0B, 0x00}, {0x0C, 0x1F},
    {0x0D, 0x04}, {0x0E, 0x04}, {0x0F, 0x40}, {0x10, 0x58}, {0x11, 0xA1}, {0x12, 0x44},
    {0x13, 0x01}, {0x15, 0x30}, {0x16, 0x00}, {0x17, 0x08}, {0x18, 0x40}, {0x19, 0x16},
    {0x1A, 0x5F}, {0x1D, 0xC0}, {0x1E, 0xA3},
};

void sleep_ms(unsigned ms)
{
    usleep(ms * 1000);
}

// errors counts failed register reads and writes over the whole command; it is logged at the end
// but does not change the exit status.
struct Charger {
    int fd;
    int errors;
};

int read_reg(Charger &c, int reg)
{
    int value = drone_i2c_read_reg(c.fd, charger_address, reg);
    if (value < 0)
        c.errors++;
    return value;
}

void write_reg(Charger &c, int reg, int value)
{
    if (drone_i2c_write_reg(c.fd, reg, value) != 0)
        c.errors++;
}

// new = (old AND mask) OR bits; nothing when the read fails.
void modify_reg(Charger &c, int reg, int mask, int bits)
{
    int old = read_reg(c, reg);
    if (old >= 0)
        write_reg(c, reg, (old & mask) | bits);
}

void writes(Charger &c, bool on)
{
    write_reg(c, reg_write_enable, on ? writes_on : writes_off);
}

void dump(Charger &c)
{
    for (int row = 0; row < dump_end; row += 16) {
        std::string line;
        for (int reg = row; reg < row + 16; reg++) {
            int value = read_reg(c, reg);
            char cell[4] = "??";
            if (value >= 0)
                snprintf(cell, sizeof cell, "%02x", static_cast<unsigned>(value) & 0xFFu);
            line += line.empty() ? "" : " ";
            line += cell;
        }
        CHARGER_LOG(log_info, "register dump 0x%02x: %s\n", row, line.c_str());
    }
}

void reset(Charger &c)
{
    writes(c, true);
    // A mask of 0xFF keeps every old bit, so these two lines can only set bits: 0x40 becomes 0x5F.
    // The 0xF8 below clears the low three bits instead.
    modify_reg(c, reg_input_limit, 0xFF, 0x1F);
    modify_reg(c, reg_limit_control, 0xFF, 0x04);
    modify_reg(c, reg_cmd_il, 0xF8, 0x00);
    writes(c, false);
}

// Whether the serial number is mass production's (an unreadable one counts as such).
bool mass_production(int hardware)
{
    int ret =
        hardware == 2 ? drone_serial_hopnexa_is_massprod() : drone_serial_mirelnexa_is_massprod();
    if (ret < 0) {
        CHARGER_LOG(log_err, "No correct serial found");
        CHARGER_LOG(log_err, "    => Do as if mass prod...");
        return true;
    }
    return ret == 1;
}

void product_settings(Charger &c, int hardware)
{
    int r03, r1b, r1c;
    if (hardware == 2 || hardware == 5) {
        bool mass = mass_production(hardware);
        CHARGER_LOG(log_info,
                    hardware == 2 ? "Apply ZJ NEXA %s parameters"
                                  : "Apply Mirel NEXA %s parameters",
                    mass ? "mass prod" : "prototypes");
        if (!mass) {
            r03 = 0xD0, r1b = 0x88, r1c = 0x9E;
        } else if (hardware == 2) {
            r03 = 0xD0, r1b = 0x12, r1c = 0x92;
        } else {
            r03 = 0xE0, r1b = 0x12, r1c = 0x91;
        }
    } else if (hardware == 6 || hardware == 7) {
        CHARGER_LOG(log_info, "Apply mirel3/soarel parameters");
        r03 = 0xE0, r1b = 0x12, r1c = 0x91;
    } else {
        CHARGER_LOG(log_crit, "Unexpected HW : %d", hardware);
        return;
    }
    write_reg(c, 0x03, r03);
    write_reg(c, 0x1B, r1b);
    write_reg(c, 0x1C, r1c);
}

// Gives the highest input limit code input() may use: 18 for hardware 2, otherwise 17, which also
// serves an unexpected model after logging it.
int max_code(int hardware)
{
    if (hardware == 2)
        return 18;
    if (hardware != 5 && hardware != 6 && hardware != 7)
        CHARGER_LOG(log_crit, "Unexpected HW : %d", hardware);
    return 17;
}

// Rewrites the APSD and limit registers, waits a second, then reads the source again to choose the
// low three bits of CMD_IL. False means one of those two source reads failed; other failures are
// only counted.
bool slow_insertion(Charger &c, int maximum)
{
    CHARGER_LOG(log_info, "slow insertion\n");
    writes(c, true);
    write_reg(c, reg_apsd, 0);
    // Clears bit 7 and raises bits 5 and 6 for about 20 ms, keeping the low five: 0x1F becomes
    // 0x7F, then 0x1F again. The third change replaces just the low five, so a maximum of 17 gives
    // 0x11.
    modify_reg(c, reg_input_limit, 0x1F, 0x60);
    charger_ctl_sleep_ms(20);
    modify_reg(c, reg_apsd, 0xFE, 0x01);
    modify_reg(c, reg_input_limit, 0x9F, 0x00);
    modify_reg(c, reg_input_limit, 0xE0, maximum);
    writes(c, false);
    charger_ctl_sleep_ms(1000);
    int source = read_reg(c, reg_source);
    int detail = read_reg(c, reg_source_detail);
    if (source < 0 || detail < 0)
        return false;
    if ((source & source_sdp) != 0 && (detail & detail_slow) != 0) {
        CHARGER_LOG(log_info, "fake SDP : floating charger\n");
        CHARGER_LOG(log_info, "Reg CMD_IL (0x%x) before changing = %d\n", reg_cmd_il,
                    read_reg(c, reg_cmd_il));
        modify_reg(c, reg_cmd_il, 0xF8, 0x05);
        CHARGER_LOG(log_info, "Reg CMD_IL (0x%x) after changing = %d\n", reg_cmd_il,
                    read_reg(c, reg_cmd_il));
    } else {
        CHARGER_LOG(log_info, "SDP or CDP: charging with APSD result\n");
        modify_reg(c, reg_cmd_il, 0xF8, 0x00);
    }
    return true;
}

// False means AICL did not finish or the slow path could not read its source; single failed
// transfers are counted but do not end the command.
bool input(Charger &c, int hardware)
{
    CHARGER_LOG(log_info, "writing parameters\n");
    writes(c, true);
    CHARGER_LOG(log_info, "disabling charge\n");
    // charge_off and charge_on differ only in bit 0x40; charging stays off until the table and the
    // product's own registers have been written.
    write_reg(c, reg_charge, charge_off);
    for (const RegValue &rv : config_table)
        write_reg(c, rv.reg, rv.value);
    product_settings(c, hardware);
    CHARGER_LOG(log_info, "re-enabling charge\n");
    write_reg(c, reg_charge, charge_on);
    writes(c, false);
    dump(c);

    const int maximum = max_code(hardware);
    charger_ctl_sleep_ms(3000);
    int source = read_reg(c, reg_source);
    // A failed read becomes 0, which matches neither port type and so leads to the AICL branch.
    source = source < 0 ? 0 : source;
    int code;
    if ((source & source_sdp) != 0) {
        CHARGER_LOG(log_info, "SDP charger detected, charging with 500mA\n");
        int detail = read_reg(c, reg_source_detail);
        if (detail >= 0 && (detail & detail_slow) != 0)
            return slow_insertion(c, maximum);
        code = 4;
    } else if ((source & source_cdp) != 0) {
        CHARGER_LOG(log_info, "CDP charger detected, charging with 1500mA\n");
        code = 16;
    } else {
        int status = read_reg(c, reg_aicl_status);
        // A failed read counts as not finished. There is one more try after a second, then the
        // command gives up with both properties untouched.
        if (status < 0 || (status & aicl_done) == 0) {
            CHARGER_LOG(log_info, "AICL is not finished, wait 1s...\n");
            charger_ctl_sleep_ms(1000);
            status = read_reg(c, reg_aicl_status);
            if (status < 0 || (status & aicl_done) == 0) {
                CHARGER_LOG(log_err, "AICL is still not finished, exiting\n");
                return false;
            }
        }
        CHARGER_LOG(log_info, "charger detected, charging...\n");
        int aicl = read_reg(c, reg_aicl_code);
        // The code is the low five bits, so 0x32 gives 18; a failed read gives 0, which is rated
        // slow.
        code = aicl < 0 ? 0 : aicl & 0x1F;
        CHARGER_LOG(log_info, "AICL found : %d\n", code);
    }

    int phase = read_reg(c, reg_phase);
    // The phase sits in bits 1 and 2: 0x04 gives 2, which counts as charging, while 0x06 gives 3,
    // which does not.
    phase = phase < 0 ? 0 : (phase >> 1) & 0x03;
    bool known_port = (source & (source_sdp | source_cdp)) != 0;
    bool charging = phase == 1 || phase == 2;
    // What is published is what the charger is given.
    if (code > maximum)
        code = maximum;
    // Without a known port and outside phases 1 and 2 the stored values stay as they are, but the
    // charger still gets the new code.
    if (!charging && !known_port)
        CHARGER_LOG(log_info, "CV phase and other charger type => No update of charger datas");
    else
        sys_prop_set("persist.charger.intensity", std::to_string(code).c_str());
    writes(c, true);
    write_reg(c, reg_input_limit, code);
    modify_reg(c, reg_limit_control, ~0x04 & 0xFF, 0x00);
    writes(c, false);
    CHARGER_LOG(log_info, "Input current is %d", code);

    // The maximum is tested first, so 17 is fast on hardware 5 but moderate on hardware 2, where
    // 18 is the top. The fixed 4 for SDP is slow and the 16 for CDP moderate.
    const char *rate = code == maximum ? "fast" : code < 5 ? "slow" : "moderate";
    if (known_port || charging)
        sys_prop_set("persist.charger.rate", rate);
    else
        CHARGER_LOG(log_info, "CV phase and other charger type => No update of charger datas\n");
    CHARGER_LOG(log_info, "last charge mode: %s\n", rate);
    sup_printf("%s\n", rate);
    return true;
}

} // namespace

void (*charger_ctl_sleep_ms)(unsigned ms) = sleep_ms;

extern "C" int charger_ctl_main(int argc, char **argv)
{
    const char *command = argc == 2 ? argv[1] : "";
    if (strcmp(command, "input") != 0 && strcmp(command, "reset") != 0 &&
        strcmp(command, "dump") != 0) {
        fprintf(stderr, "Usage: %s input|reset|dump\n", argv[0]);
        return 1;
    }
    setenv("QLOG_STDERR", "y", 0);
    if (idy_init() != 0) {
        CHARGER_LOG(log_err, "idy_init failed => exit.\n");
        return 1;
    }
    Charger c{drone_i2c_open(DRONE_I2C_DEFAULT_BUS, charger_address), 0};
    bool completed = c.fd >= 0;
    if (completed) {
        if (strcmp(command, "input") == 0)
            completed = input(c, idy_get_hardware());
        else if (strcmp(command, "reset") == 0)
            reset(c);
        else
            dump(c);
        drone_i2c_close(c.fd);
    }
    if (!completed) {
        CHARGER_LOG(log_err, "could not complete command '%s'\n", command);
        return -1;
    }
    if (c.errors > 0)
        CHARGER_LOG(log_err, "%d I2C errors occured when executing command '%s'\n", c.errors,
                    command);
    return 0;
}
