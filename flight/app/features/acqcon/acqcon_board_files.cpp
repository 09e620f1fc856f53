// Board values of the board-information folder and the factory style.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "acqcon_context.h"
#include "app_log.h"
#include "ozl/ozl_board.h"

#define STYLE_PATH "/factory/style.txt"
#define STYLE_READ_MAX 10

namespace
{

struct Style {
    const char *name;
    uint32_t code;
};

/* Compared on each name's own length, first match wins. */
constexpr Style styles[] = {
    {"primo", 0}, {"crest", 1}, {"tide", 2},  {"stone", 3},
    {"stony", 3}, {"ember", 4}, {"frost", 5}, {"moss", 6},
};

} // namespace

extern "C" {

// Gives -1 both for a file that cannot be opened and for one whose text does not start with a
// number, so a caller cannot tell the two apart; only the first is logged.
int read_brdq_int(const char *name)
{
    char path[128];
    snprintf(path, sizeof path, "/sys/kernel/brdq/%s", name);
    FILE *file = fopen(ozl::board_path(path).c_str(), "r");
    if (file == nullptr) {
        // Kept before logging, since strerror and the log call may change errno.
        int error = errno;
        APP_LOG(HAL_NIMBRAL, SUP_LOG_ERR, "read_brdq_int(%s): %s(%d)", path, strerror(error),
                error);
        return -1;
    }
    int value = -1;
    if (fscanf(file, "%d\n", &value) != 1)
        value = -1;
    fclose(file);
    return value;
}

// Writes *style only on success: on -1 the caller's value stays as it was, whether the file was
// missing, empty or of an unknown style.
int ACQCON_Platform_Read_Style(uint32_t *style)
{
    if (style == nullptr) {
        APP_LOG(MRL_PLATFORM_INIT, SUP_LOG_ERR, "NULL parameter");
        return -1;
    }
    FILE *file = fopen(ozl::board_path(STYLE_PATH).c_str(), "r");
    if (file == nullptr) {
        APP_LOG(MRL_PLATFORM_INIT, SUP_LOG_INFO, "I have no style, Primo model");
        return -1;
    }
    /* Terminated after what was read: the file holds no terminator of its own. */
    char text[STYLE_READ_MAX + 1] = {};
    size_t length = fread(text, 1, STYLE_READ_MAX, file);
    fclose(file);
    // Zero stands for an empty file as well as for a failed read.
    if (length == 0) {
        APP_LOG(MRL_PLATFORM_INIT, SUP_LOG_ERR, "==>> Unable to read style in %s !!!", STYLE_PATH);
        return -1;
    }
    for (const Style &s : styles) {
        // A line end or further text after the name does no harm: a file holding "tide" and a
        // newline matches on 4 characters and gives 2.
        if (strncmp(text, s.name, strlen(s.name)) == 0) {
            *style = s.code;
            APP_LOG(MRL_PLATFORM_INIT, SUP_LOG_INFO, "My style is %s", text);
            return 0;
        }
    }
    APP_LOG(MRL_PLATFORM_INIT, SUP_LOG_ERR, "==>> file %s present but unknown style !!!",
            STYLE_PATH);
    return -1;
}

} // extern "C"
