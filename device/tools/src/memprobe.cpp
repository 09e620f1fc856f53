/*
 * Times repeated writes or reads of one file and prints the microseconds of each pass and their
 * mean. memprobe_main checks the options, maps the file name through ozl::board_path and runs
 * write_test or read_test. Both move the same block at offset 0 in every pass, with a single call
 * of the full size, and treat a short transfer as failure. Writes are synced within the measured
 * time, and reads are preceded by dropping the page caches, so that storage is measured and not
 * memory.
 */
#include "memprobe.h"

#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ozl/ozl_board.h"
#include "ozl/sup_system.h"

namespace
{

constexpr const char *drop_caches = "/proc/sys/vm/drop_caches";

long long now_us()
{
    timeval t{};
    gettimeofday(&t, nullptr);
    return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_usec;
}

void usage(const char *program)
{
    sup_printf("usage: %s -t <0: write, 1: read> -s <size in bytes> -f <file> [-l <loops>] [-h]\n",
               program);
}

int open_failed()
{
    sup_printf("error open argv[2] : %s\n", strerror(errno));
    sup_printf("errno : %d\n", errno);
    return 1;
}

// sync comes first because the kernel drops only clean pages; dirty ones would stay cached.
// Writing at offset 0 with pwrite lets one descriptor serve for every pass.
bool drop_page_caches(int fd)
{
    sync();
    return pwrite(fd, "3", 1, 0) == 1;
}

int write_test(const std::string &path, size_t size, int loops)
{
    // Taken before the buffer is filled, so the final total also covers reading the random data
    // and opening the file, unlike the sum behind the mean.
    long long start = now_us();
    std::vector<char> buffer(size);
    int random = open(ozl::board_path("/dev/urandom").c_str(), O_RDONLY | O_CLOEXEC);
    if (random < 0)
        return open_failed();
    ssize_t n = read(random, buffer.data(), size);
    close(random);
    if (n != static_cast<ssize_t>(size)) {
        sup_printf("error n_read\n");
        return 1;
    }
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return open_failed();
    long long total = 0;
    for (int i = 0; i < loops; i++) {
        long long t0 = now_us();
        lseek(fd, 0, SEEK_SET);
        ssize_t written = write(fd, buffer.data(), size);
        // Within the timed span on purpose: without it the time would mostly be that of copying
        // into the page cache.
        fsync(fd);
        if (written != static_cast<ssize_t>(size)) {
            sup_printf("error write failed\n");
            sup_printf("n_write : %d\n", static_cast<int>(written));
            sup_printf("n_write_wanted : %d\n", static_cast<int>(size));
            close(fd);
            return 1;
        }
        long long diff = now_us() - t0;
        total += diff;
        sup_printf("diff_time : %lld us\n", diff);
    }
    close(fd);
    // Whole-number division cuts off the rest: 3 passes of 1500 us together give 4500, then 1500,
    // then 1 ms. loops must not be 0 here.
    sup_printf("mean diff_time : %lld ms\n", total / loops / 1000);
    sup_printf("total_time : %lld ds\n", now_us() - start);
    return 0;
}

int read_test(const std::string &path, size_t size, int loops)
{
    int caches = open(ozl::board_path(drop_caches).c_str(), O_WRONLY | O_CLOEXEC);
    if (caches < 0) {
        sup_printf("error can't open file %s\n", drop_caches);
        return 1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        close(caches);
        return open_failed();
    }
    struct stat st {
    };
    fstat(fd, &st);
    // Checked up front, as a file shorter than size would give a short read in the first pass.
    if (st.st_size < static_cast<off_t>(size)) {
        sup_printf("Not enough data to read\n");
        sup_printf("n_read : %d\n", static_cast<int>(st.st_size));
        sup_printf("n_read_max : %d\n", static_cast<int>(size));
        close(fd);
        close(caches);
        return 1;
    }
    std::vector<char> buffer(size);
    // The first pass needs cold caches too. Later drops come after diff has been taken, so their
    // cost is not measured.
    drop_page_caches(caches);
    long long total = 0;
    int status = 0;
    for (int i = 0; i < loops && status == 0; i++) {
        long long t0 = now_us();
        lseek(fd, 0, SEEK_SET);
        ssize_t n = read(fd, buffer.data(), size);
        if (n != static_cast<ssize_t>(size)) {
            sup_printf("error read failed\n");
            status = 1;
            break;
        }
        long long diff = now_us() - t0;
        total += diff;
        sup_printf("diff_time : %lld us\n", diff);
        drop_page_caches(caches);
    }
    close(fd);
    close(caches);
    if (status == 0)
        sup_printf("mean diff_time : %lld ms\n", total / loops / 1000);
    return status;
}

// Base 0 accepts decimal, hexadecimal and octal: "0x1000" gives 4096 and "010" gives 8. Text
// without digits, trailing characters such as in "4k", zero and negative values are refused.
bool positive(const char *text, long &value)
{
    char *end = nullptr;
    value = strtol(text, &end, 0);
    return end != text && *end == '\0' && value > 0;
}

} // namespace

extern "C" int memprobe_main(int argc, char **argv)
{
    int mode = -1;
    long size = 0, loops = 1;
    const char *file = nullptr;
    for (int c; (c = getopt(argc, argv, "ht:s:f:l:")) != -1;) {
        switch (c) {
        case 'h':
            usage(argv[0]);
            return 0;
        case 't':
            if (strcmp(optarg, "0") != 0 && strcmp(optarg, "1") != 0) {
                sup_printf("invalid argument for test_mode -t\n");
                return 1;
            }
            mode = optarg[0] - '0';
            break;
        case 's':
            if (!positive(optarg, size)) {
                usage(argv[0]);
                return 1;
            }
            break;
        case 'f':
            file = optarg;
            break;
        case 'l':
            if (!positive(optarg, loops)) {
                usage(argv[0]);
                return 1;
            }
            break;
        default:
            usage(argv[0]);
            return 1;
        }
    }
    // mode -1, size 0 and a null file mark options that were not given; positive refuses 0, so -s
    // cannot set it. Leftover arguments are refused here as well.
    if (mode < 0 || size == 0 || file == nullptr || optind < argc) {
        sup_printf("error : missing arguments\n");
        usage(argv[0]);
        return 1;
    }
    std::string path = ozl::board_path(file);
    return mode == 0 ? write_test(path, static_cast<size_t>(size), static_cast<int>(loops))
                     : read_test(path, static_cast<size_t>(size), static_cast<int>(loops));
}
