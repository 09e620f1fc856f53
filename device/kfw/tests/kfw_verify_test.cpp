// One table of files through both verifiers: the checker and the reader (buffer and file mode).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "board_tree.h"
#include "kfw/kfw.h"
#include "kfw/kfwcheck.h"
#include "kfw_image.h"

namespace
{

using kfw_testing::Image;
using kfw_testing::Section;

// Sections are later picked by position: 0 is type 1, 1 the empty type 3, 2 the deflated type 5, 3
// type 13 and 4 type 2. Reordering them changes what the cases and the section test hit.
Image valid()
{
    Image image;
    image.sections = {Section{1, "bootloader"}, Section{3, ""},
                      Section{5, kfw_testing::deflated(std::string(300, 'k')), 300},
                      Section{13, "root file system"}, Section{2, "after"}};
    return image;
}

// The file is kept as a function, so its bytes are built when the test loop reaches the case and
// not while the table is initialised. The accepted flag holds for the checker and for both modes
// of the reader.
struct Case {
    const char *name;
    std::function<std::string()> file;
    bool accepted;
};

// The change is made to the image's description before build() turns it into bytes. Cases that
// must damage finished bytes edit the string from valid().build() instead.
std::string with(const std::function<void(Image &)> &change)
{
    Image image = valid();
    change(image);
    return image.build();
}

const Case cases[] = {
    {"valid", [] { return valid().build(); }, true},
    {"bad magic", [] { return with([](Image &i) { i.magic = "KFW?"; }); }, false},
    {"header size 52", [] { return with([](Image &i) { i.header_size = 52; }); }, false},
    {"header size 58", [] { return with([](Image &i) { i.header_size = 58; }); }, false},
    {"header size 60", [] { return with([](Image &i) { i.header_size = 60; }); }, true},
    {"header size 4100", [] { return with([](Image &i) { i.header_size = 4100; }); }, false},
    {"section header size 24", [] { return with([](Image &i) { i.section_header_size = 24; }); },
     true},
    {"section header size 16", [] { return with([](Image &i) { i.section_header_size = 16; }); },
     false},
    {"section header size 516", [] { return with([](Image &i) { i.section_header_size = 516; }); },
     false},
    {"file size one more",
     [] {
         // An unchanged image is built first to learn the true length, and the field then states
         // one byte more than that.
         return with(
             [](Image &i) { i.file_size = static_cast<uint32_t>(valid().build().size() + 1); });
     },
     false},
    {"file size one less",
     [] {
         return with(
             [](Image &i) { i.file_size = static_cast<uint32_t>(valid().build().size() - 1); });
     },
     false},
    {"format 13 wrong file crc", [] { return with([](Image &i) { i.file_crc = 0x1234; }); }, false},
    {"format 12 wrong file crc",
     [] {
         // The same wrong CRC is refused in the case above, so the pair shows that the format
         // decides whether the file CRC counts.
         return with([](Image &i) {
             i.format = 12;
             i.file_crc = 0x1234;
         });
     },
     true},
    {"changed byte in type 13 data",
     [] {
         // The flip comes after build(), so the stored checksums still belong to the old bytes:
         // 'r' (0x72) becomes 's' (0x73). The text must appear unpacked in the file for find() to
         // locate it.
         std::string file = valid().build();
         file[file.find("root file system")] ^= 0x01;
         return file;
     },
     false},
    {"wrong data crc", [] { return with([](Image &i) { i.sections[0].crc = 7; }); }, false},
    {"empty type 3 alone", [] { return with([](Image &i) {
                                    i.sections = {Section{3, ""}};
                                }); },
     true},
    {"empty type 0", [] { return with([](Image &i) {
                              // An empty section is accepted for type 3 but refused for types 0
                              // and 13, so emptiness is judged by type.
                              i.sections.push_back(Section{0, ""});
                          }); },
     false},
    {"empty type 13", [] { return with([](Image &i) { i.sections[3].data.clear(); }); }, false},
    {"truncated",
     [] {
         // The cut follows build(), so the header still describes the longer file.
         std::string file = valid().build();
         file.resize(file.size() - 9);
         return file;
     },
     false},
    {"only the header", [] { return valid().build().substr(0, 56); }, false},
    {"last section past the end",
     [] { return with([](Image &i) { i.sections.back().size = 40; }); }, false},
    {"section size 0xFFFFFFF0",
     [] { return with([](Image &i) { i.sections[1].size = 0xFFFFFFF0u; }); }, false},
    {"section header past the end",
     [] {
         // The word at offset 52 is set to the new length, so the eight added bytes are not
         // refused merely as a size mismatch. They are too few for a section header, since even a
         // header size of 16 is refused.
         std::string file = valid().build();
         file += std::string(8, '\0');
         kfw_testing::put_word(file, 52, static_cast<uint32_t>(file.size()));
         return file;
     },
     false},
};

// The checker's answer for bytes, from a file.
int checker(const testing_board::BoardTree &tree, const std::string &bytes, uint32_t version[3])
{
    // The file stays here after the return, and the loop below opens the same path with
    // kfw_open_file(), so the checker has to run first.
    tree.write("/update/test.kfw", bytes);
    int fd = open(tree.path("/update/test.kfw").c_str(), O_RDONLY);
    int ret = libkfwcheck_check(fd, version);
    close(fd);
    return ret;
}

// The reader's verdict: 0 when it opens and checks the file, else the failing code.
int reader(int index)
{
    // A failed open arrives here as a negative code. It is passed on as the verdict, and there is
    // no index to close.
    if (index < 0)
        return index;
    int ret = kfw_check(index);
    kfw_close(index);
    return ret;
}

TEST(KfwVerify, BothVerifiersAgree)
{
    testing_board::BoardTree tree;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The bytes are built once per case and handed to all three verifications, so a differing
        // verdict cannot come from differing input.
        const std::string bytes = c.file();
        uint32_t version[3] = {};
        int checked = checker(tree, bytes, version);
        int from_buffer = reader(kfw_open_buffer(bytes.data(), bytes.size()));
        int from_file = reader(kfw_open_file(tree.path("/update/test.kfw").c_str()));
        if (c.accepted) {
            EXPECT_EQ(checked, 0);
            EXPECT_EQ(version[0], 1u);
            EXPECT_EQ(version[1], 2u);
            EXPECT_EQ(version[2], 3u);
            EXPECT_EQ(from_buffer, 0);
            EXPECT_EQ(from_file, 0);
        } else {
            EXPECT_EQ(checked, -EINVAL);
            // Either code will do, because the reader may refuse a file while opening it or later
            // in kfw_check(). The checker has the single answer -EINVAL.
            EXPECT_TRUE(from_buffer == KFW_ERR_CORRUPT || from_buffer == KFW_ERR_HEADER)
                << from_buffer;
            EXPECT_TRUE(from_file == KFW_ERR_CORRUPT || from_file == KFW_ERR_HEADER) << from_file;
        }
    }
}

TEST(KfwVerify, AChangedByteInType13DataIsCaughtByItsDataCrc)
{
    std::string file = valid().build();
    file[file.find("root file system")] ^= 0x01;
    int index = kfw_open_buffer(file.data(), file.size());
    // Opening has to succeed although the data is damaged: the fault shows up only when the
    // section itself is checked.
    ASSERT_GE(index, 0);
    // Sections 2 and 4 are the neighbours of the damaged section 3, and their success shows that
    // the fault is pinned to one section.
    EXPECT_EQ(kfw_check_section(index, 2), 0);
    EXPECT_EQ(kfw_check_section(index, 3), KFW_ERR_CORRUPT);
    EXPECT_EQ(kfw_check_section(index, 4), 0);
    kfw_close(index);
}

TEST(KfwVerify, CheckerReportsAFailedRead)
{
    uint32_t version[3];
    EXPECT_EQ(libkfwcheck_check(-1, version), -EBADF);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // With the write end closed, a read on the empty pipe reports end of file at once; left open,
    // it would block the test.
    close(pipe_fds[1]);
    EXPECT_LT(libkfwcheck_check(pipe_fds[0], version), 0);
    close(pipe_fds[0]);
}

} // namespace
