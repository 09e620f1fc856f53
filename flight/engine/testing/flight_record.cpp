/*
 * Stores a flight as one gzip stream and loads it back. After the magic and a 32-bit step count,
 * each step is the sample's head, its tail and an Extra holding the remaining fields; both
 * functions must keep that order. One ok flag carries a failure through either loop to the closing
 * of the file.
 */
#include "flight_record.h"

#include <stddef.h>
#include <string.h>
#include <zlib.h>

namespace flight_record
{

namespace
{

constexpr char magic[8] = {'N', 'M', 'B', 'R', 'E', 'C', '2', '\0'};

// The two parts around the sample pointers lay out alike on the host and on the board.
constexpr size_t head = offsetof(HAL_acquisition_t, gyro_samples);
constexpr size_t tailStart = offsetof(HAL_acquisition_t, fsync_flags);
constexpr size_t tail = sizeof(HAL_acquisition_t) - tailStart;
// A step takes 304 + 2360 + 40 = 2704 bytes before compression; a changed sample layout stops the
// build instead of shifting old recordings.
static_assert(head == 304 && tail == 2360, "the recorded sample layout");

struct Extra {
    uint8_t vision;
    uint8_t flowValid;
    uint8_t command;
    uint8_t stickFlag;
    float flow[3];
    float quality;
    float sticks[4]; // pitch, roll, yaw, vertical speed
    uint32_t flipDirection;
};
// Four bytes and nine 4-byte fields make 40, so there is no padding to write.
static_assert(sizeof(Extra) == 40);

bool put(gzFile f, const void *data, size_t size)
{
    return gzwrite(f, data, static_cast<unsigned>(size)) == static_cast<int>(size);
}

bool get(gzFile f, void *data, size_t size)
{
    // gzread gives a short count at the end of the data and -1 on error, so a truncated file fails
    // here.
    return gzread(f, data, static_cast<unsigned>(size)) == static_cast<int>(size);
}

} // namespace

bool write(const std::string &path, const std::vector<Step> &steps)
{
    gzFile f = gzopen(path.c_str(), "wb9");
    if (f == nullptr)
        return false;
    uint32_t count = static_cast<uint32_t>(steps.size());
    bool ok = put(f, magic, sizeof magic) && put(f, &count, sizeof count);
    for (const Step &s : steps) {
        const auto *bytes = reinterpret_cast<const uint8_t *>(&s.sample);
        const Sticks &k = s.sticks;
        Extra e{s.vision,
                s.flowValid,
                s.command,
                k.flag,
                {s.flow[0], s.flow[1], s.flow[2]},
                s.quality,
                {k.pitch, k.roll, k.yaw, k.verticalSpeed},
                s.flipDirection};
        ok = ok && put(f, bytes, head) && put(f, bytes + tailStart, tail) && put(f, &e, sizeof e);
    }
    // Closing comes first in the test because it flushes the last data and must happen even after
    // a failed put.
    return gzclose(f) == Z_OK && ok;
}

std::vector<Step> read(const std::string &path)
{
    std::vector<Step> steps;
    gzFile f = gzopen(path.c_str(), "rb");
    if (f == nullptr)
        return steps;
    char m[sizeof magic];
    uint32_t count = 0;
    bool ok =
        get(f, m, sizeof m) && memcmp(m, magic, sizeof m) == 0 && get(f, &count, sizeof count);
    if (ok)
        steps.resize(count);
    for (uint32_t i = 0; ok && i < count; i++) {
        Step &s = steps[i];
        auto *bytes = reinterpret_cast<uint8_t *>(&s.sample);
        Extra e;
        ok = get(f, bytes, head) && get(f, bytes + tailStart, tail) && get(f, &e, sizeof e);
        // The stream holds no pointers, so they are aimed at the buffers of this very element,
        // which the earlier resize has already put in place.
        s.sample.gyro_samples = &s.sample.gyro_fifo;
        s.sample.acc_samples = &s.sample.acc_fifo;
        s.vision = e.vision != 0;
        s.flowValid = e.flowValid;
        s.command = static_cast<Command>(e.command);
        memcpy(s.flow, e.flow, sizeof s.flow);
        s.quality = e.quality;
        s.sticks = {e.stickFlag, e.sticks[0], e.sticks[1], e.sticks[2], e.sticks[3]};
        s.flipDirection = e.flipDirection;
    }
    gzclose(f);
    // A partial flight is dropped whole; a recording of zero steps also comes back empty.
    if (!ok)
        steps.clear();
    return steps;
}

} // namespace flight_record
