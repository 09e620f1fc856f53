/*
 * Builds KFW files as byte strings, well formed unless a field of Image or Section is set
 * otherwise. build lays out the header, appends each section with its padding, then goes back to
 * patch in the file size and the file CRC, which depend on the finished bytes.
 */
#include "kfw_image.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <map>

namespace kfw_testing
{

void put_word(std::string &bytes, size_t at, uint32_t value)
{
    if (bytes.size() < at + 4)
        bytes.resize(at + 4, '\0');
    for (int i = 0; i < 4; i++)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
}

uint32_t cksum(const std::string &bytes)
{
    // The tool is slow to start under the sanitizers: each distinct input is run once.
    static std::map<std::string, uint32_t> known;
    if (auto it = known.find(bytes); it != known.end())
        return it->second;
    char path[] = "/tmp/kfw-cksum-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    // Fed by redirection, cksum prints the CRC, then the byte count. Only the first number is
    // read.
    std::string command = std::string("cksum < ") + path;
    FILE *pipe = popen(command.c_str(), "r");
    unsigned long value = 0;
    EXPECT_EQ(fscanf(pipe, "%lu", &value), 1);
    pclose(pipe);
    unlink(path);
    known[bytes] = static_cast<uint32_t>(value);
    return static_cast<uint32_t>(value);
}

std::string deflated(const std::string &bytes)
{
    // compressBound gives the worst case; compress then sets length to the real one.
    uLongf length = compressBound(bytes.size());
    std::string out(length, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef *>(out.data()), &length,
                       reinterpret_cast<const Bytef *>(bytes.data()), bytes.size()),
              Z_OK);
    out.resize(length);
    return out;
}

std::string Image::build() const
{
    // The 56 fixed bytes are written even when header_size declares fewer, so an image can be
    // wrong in that word alone. Header bytes past 56 keep the 0xa5 filler, which shows up in the
    // CRC if they are skipped.
    std::string file(header_size > 56 ? header_size : 56, '\xa5');
    file.replace(0, 4, magic.substr(0, 4));
    put_word(file, 4, format);
    put_word(file, 8, header_size);
    put_word(file, 12, section_header_size);
    for (size_t at = 16; at < 32; at++)
        file[at] = '\0';
    put_word(file, 32, 0);
    for (int i = 0; i < 4; i++)
        put_word(file, 36 + 4 * static_cast<size_t>(i), version[i]);
    put_word(file, 52, 0); // the size, once known

    std::vector<size_t> header_at;
    for (const Section &s : sections) {
        header_at.push_back(file.size());
        std::string header(section_header_size, '\x5a');
        put_word(header, 0, s.type);
        // An override changes the declared word only; the data appended below stays as it is.
        put_word(header, 4, s.size.value_or(static_cast<uint32_t>(s.data.size())));
        put_word(header, 8, s.crc.value_or(cksum(s.data)));
        put_word(header, 12, 0);
        put_word(header, 16, s.uncompressed);
        file += header + s.data;
        file.resize((file.size() + 3) & ~size_t{3}, '\0');
    }
    // Must come before covered is taken, since the file CRC includes the size word.
    put_word(file, 52, file_size.value_or(static_cast<uint32_t>(file.size())));

    // Covered: the header with its CRC word as 0, and the section headers before type 13.
    std::string covered = file.substr(0, header_size > 56 ? header_size : 56);
    for (size_t i = 0; i < sections.size() && sections[i].type != 13; i++)
        covered += file.substr(header_at[i], section_header_size);
    // Patched last: covered was copied while this word was still 0, as the CRC rule demands.
    put_word(file, 32, file_crc.value_or(cksum(covered)));
    return file;
}

} // namespace kfw_testing
