/*
 * Checks the CRC functions against the system's cksum command, then checks that feeding data in
 * pieces gives the same result as a single call. The random data comes from fixed seeds, so a
 * failure can be repeated.
 */
#include "ozl/posix_crc.h"

#include "board_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace
{

// The checksum that the system's cksum utility prints for a file.
uint32_t cksum_of(const testing_board::BoardTree &tree, const std::vector<uint8_t> &bytes)
{
    // The explicit length keeps zero bytes in the data from ending the string early.
    tree.write("/tmp/crc.bin",
               std::string(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
    // Reading from standard input keeps the file name out of the output; the checksum is its first
    // number.
    std::string command = "cksum < '" + tree.path("/tmp/crc.bin") + "'";
    FILE *pipe = popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    unsigned long value = 0;
    EXPECT_EQ(fscanf(pipe, "%lu", &value), 1);
    pclose(pipe);
    return static_cast<uint32_t>(value);
}

TEST(PosixCrc, EqualsTheCksumUtility)
{
    testing_board::BoardTree tree;
    std::mt19937 random(12345);
    for (size_t size :
         {size_t{0}, size_t{1}, size_t{3}, size_t{255}, size_t{256}, size_t{4097}, size_t{70000}}) {
        std::vector<uint8_t> bytes(size);
        for (auto &b : bytes)
            b = static_cast<uint8_t>(random());
        EXPECT_EQ(sup_posix_crc(bytes.data(), bytes.size()), cksum_of(tree, bytes))
            << "size " << size;
    }
}

TEST(PosixCrc, EmptyInputIsAllOnes)
{
    EXPECT_EQ(sup_posix_crc("", 0), 0xFFFFFFFFu);
    // Both start at 1 so that the test fails if sup_posix_crc_start leaves either untouched.
    uint32_t crc = 1, count = 1;
    sup_posix_crc_start(&crc, &count);
    EXPECT_EQ(sup_posix_crc_end(&crc, count), 0xFFFFFFFFu);
    EXPECT_EQ(crc, 0xFFFFFFFFu);
}

TEST(PosixCrc, PiecewiseEqualsOneCall)
{
    std::mt19937 random(777);
    std::vector<uint8_t> bytes(10000);
    for (auto &b : bytes)
        b = static_cast<uint8_t>(random());

    uint32_t crc, count;
    sup_posix_crc_start(&crc, &count);
    size_t at = 0;
    while (at < bytes.size()) {
        // A piece has 0 to 699 bytes, so empty pieces can occur too, and never runs past the end.
        size_t piece = std::min<size_t>(random() % 700, bytes.size() - at);
        // The return value is the count from before the call, which here is the offset of the
        // piece.
        EXPECT_EQ(sup_posix_crc_cont(&crc, &count, bytes.data() + at, static_cast<int32_t>(piece)),
                  at);
        at += piece;
        // A single byte follows each piece, mixing both ways of feeding the same running state.
        if (at < bytes.size()) {
            EXPECT_EQ(sup_posix_crc_cont1(&crc, &count, bytes[at]), at);
            ++at;
        }
    }
    // A negative length must add nothing and still return the current count.
    EXPECT_EQ(sup_posix_crc_cont(&crc, &count, bytes.data(), -5), bytes.size());
    EXPECT_EQ(count, bytes.size());
    EXPECT_EQ(sup_posix_crc_end(&crc, count), sup_posix_crc(bytes.data(), bytes.size()));
}

} // namespace
