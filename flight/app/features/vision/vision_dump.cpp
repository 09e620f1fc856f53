/*
 * Records camera frames and their motion inputs while the command line's frame count is not 0. One
 * counter drives VISION_Dump_Frame: the first frame opens both files, the waiting frames are only
 * counted, the next ones are written, and the one after them closes the files and zeroes the
 * option. From then on VISION_Dump_Active returns 0, which lets the caller compute motion again.
 * The counter and files are shared without a lock, so the calls belong on one thread.
 */
#include "vision_dump.h"

#include <linux/videodev2.h>
#include <stdio.h>

#include "app_log.h"
#include "command_line.h"
#include "ozl/ozl_board.h"
#include "vision.h"

namespace
{

// Both named formats take two bytes a pixel: 160 * 120 * 2 = 38400 bytes a frame.
constexpr size_t frame_bytes = VISION_WIDTH * VISION_HEIGHT * 2;

struct Dump {
    int32_t count = 0; /* frames seen since the option began */
    FILE *video = nullptr;
    FILE *attitudes = nullptr;
};

Dump dump;

const char *extension(uint32_t pixelformat)
{
    if (pixelformat == V4L2_PIX_FMT_YUYV)
        return "yuyv422";
    if (pixelformat == V4L2_PIX_FMT_UYVY)
        return "uyvy422";
    return "unknown";
}

// The files fail independently: one that does not open stays null and write_frame skips it.
void open_files(uint32_t pixelformat)
{
    char name[64];
    snprintf(name, sizeof name, "/tmp/vid+att_w%d_h%d.%s", VISION_WIDTH, VISION_HEIGHT,
             extension(pixelformat));
    dump.video = fopen(ozl::board_path(name).c_str(), "wb");
    if (dump.video == nullptr)
        APP_LOG(rezodadavo, 1, "error opening %s\n", name);
    dump.attitudes = fopen(ozl::board_path("/tmp/verifAtt").c_str(), "w");
    if (dump.attitudes == nullptr) {
        APP_LOG(rezodadavo, 1, "error open fp2 file\n");
        return;
    }
    fputs("cur_sum_gyro_x cur_sum_gyro_y cur_sum_gyro_z old_sum_gyro_x old_sum_gyro_y "
          "old_sum_gyro_z cur_tick old_tick cur_timestamp_vcam_ms old_timestamp_vcam_ms\n",
          dump.attitudes);
}

void close_files()
{
    for (FILE **f : {&dump.video, &dump.attitudes}) {
        if (*f != nullptr)
            fclose(*f);
        *f = nullptr;
    }
}

void write_frame(const VISION_dump_frame_t &f)
{
    if (dump.video != nullptr) {
        // The raw entry precedes each picture, so a reader must step by its size plus 38400 bytes,
        // and a changed AttitudeEntry changes the file format.
        fwrite(f.entry, sizeof *f.entry, 1, dump.video);
        fwrite(f.frame, 1, frame_bytes, dump.video);
    }
    if (dump.attitudes != nullptr)
        fprintf(dump.attitudes, "%1.7f %1.7f %1.7f %1.7f %1.7f %1.7f %d %d %1.7f %1.7f\n",
                static_cast<double>(f.gyro[0]), static_cast<double>(f.gyro[1]),
                static_cast<double>(f.gyro[2]), static_cast<double>(f.old_gyro[0]),
                static_cast<double>(f.old_gyro[1]), static_cast<double>(f.old_gyro[2]),
                static_cast<int>(f.tick), static_cast<int>(f.old_tick),
                static_cast<double>(f.time_ms), static_cast<double>(f.old_time_ms));
}

} // namespace

extern "C" {

int VISION_Dump_Active(void)
{
    return commandLine_data.vcam_frames_dump != 0 ? 1 : 0;
}

void VISION_Dump_Frame(const VISION_dump_frame_t *frame)
{
    const int32_t wait = commandLine_data.vcam_frames_wait;
    const int32_t frames = commandLine_data.vcam_frames_dump;
    if (frame == nullptr || frames == 0)
        return;
    if (dump.count == 0)
        open_files(frame->pixelformat);
    // With a wait of 2 and 3 frames, counts 0 and 1 are the countdown, 2 to 4 are written and 5
    // ends the dump.
    if (dump.count < wait) {
        APP_LOG(rezodadavo, 3, "!!! Begin dump in %d frames !!!\n", wait - dump.count);
    } else if (dump.count < wait + frames) {
        if (dump.count == wait)
            APP_LOG(rezodadavo, 3, "!!! Dumping %d frames !!!\n", frames);
        write_frame(*frame);
    } else {
        APP_LOG(rezodadavo, 3, "!!! End video !!!\n");
        commandLine_data.vcam_frames_dump = 0;
        close_files();
    }
    dump.count++;
}

// A finished dump leaves the counter above 0, and files are opened only at 0, so a second dump
// needs this first.
void VISION_Dump_Reset(void)
{
    close_files();
    dump = Dump{};
}

} // extern "C"
