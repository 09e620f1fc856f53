// An hour of telemetry samples at the control cycle's rate, as the flight engine's logger puts
// them: the producer must cost the same at the last sample as at the first and hold no more
// memory. Prints the time per sample for each tenth of the hour and the heap in use before and
// after; exit status 2 when the heap grew. Options:
//   --labels FILE   each counted sample's name, a line a sample, in the order of the
//                   instruction counter's marks
#include <malloc.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "instruction_count.h"
#include "telemex/producer.h"

namespace
{

constexpr uint32_t kRate = 200;
constexpr uint32_t kSamples = 3600 * kRate;
constexpr uint32_t kTenth = kSamples / 10;

// Heap in use, the chunks malloc maps on their own included.
size_t heapInUse()
{
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd;
}

double nowUs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

// The samples whose instructions are named alone; the others are counted together.
bool named(uint32_t n)
{
    return n == 1 || n == 64 || n == 1024 || n == 2048 || n == 65536 || n == kSamples;
}

} // namespace

int main(int argc, char **argv)
{
    FILE *labels = nullptr;
    if (argc == 3 && strcmp(argv[1], "--labels") == 0) {
        labels = fopen(argv[2], "w");
        if (labels == nullptr) {
            perror(argv[2]);
            return 1;
        }
        // Its buffer is not the producer's heap.
        static char buffer[BUFSIZ];
        setvbuf(labels, buffer, _IOFBF, sizeof buffer);
    } else if (argc != 1) {
        fprintf(stderr, "usage: %s [--labels FILE]\n", argv[0]);
        return 1;
    }
    // The engine's logger: a producer of a few hundred variables, one sample per recorded step.
    static float variables[300];
    telemetry::Producer producer("nimbral", "", 1000, kRate);
    for (size_t i = 0; i < sizeof variables / sizeof variables[0]; i++) {
        char name[16];
        snprintf(name, sizeof name, "v%zu", i);
        producer.regInternal(&variables[i], producer.section, name, 9, 4, 1, 0, nullptr);
    }
    producer.regComplete();

    printf("tenth  us/sample\n");
    const size_t heapBefore = heapInUse();
    timespec ts = {};
    double tenthStart = nowUs();
    for (uint32_t n = 1; n <= kSamples; n++) {
        ts.tv_sec = n / kRate;
        ts.tv_nsec = long(n % kRate) * (1000000000 / kRate);
        if (labels != nullptr)
            instruction_count_begin();
        producer.putSample(&ts);
        if (labels != nullptr) {
            instruction_count_end();
            if (named(n))
                fprintf(labels, "sample-%u\n", n);
            else
                fprintf(labels, "sample\n");
        }
        if (n % kTenth == 0) {
            const double now = nowUs();
            printf("%5u  %9.4f\n", n / kTenth, (now - tenthStart) / kTenth);
            tenthStart = nowUs();
        }
    }
    const size_t heapAfter = heapInUse();
    printf("heap in use: %zu bytes before, %zu after %u samples\n", heapBefore, heapAfter,
           kSamples);
    if (labels != nullptr)
        fclose(labels);
    return heapAfter > heapBefore ? 2 : 0;
}
