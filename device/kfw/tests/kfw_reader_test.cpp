/*
 * Exercises the reader on generated images. The fixture opens the same bytes as a buffer and as a
 * file, and its tests loop over both, so the two backings must give the same answers; the calls
 * where they differ are checked apart. Descriptors sit in one table for the whole process, so each
 * test has to close what it opens for the expected indexes to hold.
 */
#include "kfw/kfw.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "board_tree.h"
#include "kfw_image.h"

namespace
{

using kfw_testing::Image;
using kfw_testing::Section;

const std::string text = "the quick brown fox jumps over the lazy dog, twice over";

// Three shapes of section: 6 plain bytes that need padding, 4 plain bytes that need none, and a
// zlib stream.
Image sample()
{
    Image image;
    image.sections = {Section{1, "sixsix"}, Section{4, "next"},
                      Section{5, kfw_testing::deflated(text), static_cast<uint32_t>(text.size())}};
    return image;
}

class KfwReader : public ::testing::Test
{
  protected:
    // The file opened both ways: buffer (index 0 of opened) and file (index 1).
    void open_both(const std::string &bytes)
    {
        // The buffer descriptor points into file_, which therefore must not change while it is
        // open.
        file_ = bytes;
        tree_.write("/update/r.kfw", file_);
        opened_ = {kfw_open_buffer(file_.data(), file_.size()),
                   kfw_open_file(tree_.path("/update/r.kfw").c_str())};
        ASSERT_GE(opened_[0], 0);
        ASSERT_GE(opened_[1], 0);
    }
    void TearDown() override
    {
        // A negative index from a failed open does no harm here: kfw_close just returns
        // KFW_ERR_INDEX.
        for (int index : opened_)
            kfw_close(index);
    }

    testing_board::BoardTree tree_;
    std::string file_;
    std::vector<int> opened_;
};

TEST_F(KfwReader, SectionOfSixIsFollowedByTwoPaddingBytes)
{
    open_both(sample().build());
    for (int index : opened_) {
        SCOPED_TRACE(index);
        EXPECT_EQ(kfw_get_section_count(index), 3);
        char data[16] = {};
        EXPECT_EQ(kfw_get_section_data(index, 0, data, sizeof(data)), 6);
        EXPECT_EQ(std::string(data, 6), "sixsix");
        EXPECT_EQ(kfw_get_section_data(index, 1, data, sizeof(data)), 4);
        EXPECT_EQ(std::string(data, 4), "next");
        // The search includes its starting index. Type 4 sits at 1, so a start at 2 finds nothing,
        // while type -1 accepts the starting section itself.
        EXPECT_EQ(kfw_get_next_section(index, 0, 4), 1);
        EXPECT_EQ(kfw_get_next_section(index, 2, 4), KFW_ERR_SECTION);
        EXPECT_EQ(kfw_get_next_section(index, 1, -1), 1);
        EXPECT_EQ(kfw_check(index), 0);
    }
    // 56 + 20 + 6 + 2 padding: the second section header starts at 84.
    int fd;
    int64_t offset;
    EXPECT_EQ(kfw_get_section_data_raw_file_descriptor(opened_[1], 1, &fd, &offset), 0);
    EXPECT_EQ(offset, 84 + 20);
    EXPECT_EQ(fd, kfw_getfd(opened_[1]));
    EXPECT_EQ(kfw_get_section_data_raw_file_descriptor(opened_[0], 1, &fd, &offset), KFW_ERR_IO);
    // The outputs are reset on refusal too, so no stale descriptor is left behind.
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(kfw_seek(opened_[1], 1), 0);
    // Seeking by 0 from the current position only reports it: 104 is the start of the data, past
    // the 20-byte section header.
    EXPECT_EQ(lseek(kfw_getfd(opened_[1]), 0, SEEK_CUR), 104);
    EXPECT_EQ(kfw_seek(opened_[0], 1), KFW_ERR_IO);
    const void *pointer;
    EXPECT_EQ(kfw_get_section_data_raw_pointer(opened_[0], 1, &pointer), 0);
    // The pointer leads into the test's own string, so no copy was made.
    EXPECT_EQ(pointer, file_.data() + 104);
    EXPECT_EQ(kfw_get_section_data_raw_pointer(opened_[1], 1, &pointer), KFW_ERR_IO);
}

TEST_F(KfwReader, InflatesToTheUncompressedLength)
{
    open_both(sample().build());
    for (int index : opened_) {
        SCOPED_TRACE(index);
        // Ten spare bytes tell the uncompressed length apart from the size of the buffer.
        std::vector<char> out(text.size() + 10, '\0');
        EXPECT_EQ(kfw_get_section_data(index, 2, out.data(), out.size()),
                  static_cast<int>(text.size()));
        EXPECT_EQ(std::string(out.data(), text.size()), text);
        // One byte too few is refused outright; a compressed section is not cut to fit as a plain
        // one is.
        EXPECT_EQ(kfw_get_section_data(index, 2, out.data(), text.size() - 1), KFW_ERR_NOMEM);
        EXPECT_EQ(kfw_get_section_data(index, 2, nullptr, out.size()), KFW_ERR_NOMEM);
    }
}

TEST_F(KfwReader, StreamOfTheWrongLengthOrCorruptIsRefused)
{
    Image image = sample();
    // The stream itself is intact but gives 55 bytes where 56 are declared, so only the length
    // comparison can refuse it. The section added next fails inside zlib.
    image.sections[2].uncompressed = static_cast<uint32_t>(text.size() + 1);
    image.sections.push_back(Section{5, "not a zlib stream", 40});
    open_both(image.build());
    for (int index : opened_) {
        SCOPED_TRACE(index);
        // Room for 100 bytes exceeds both declared lengths, 56 and 40, so a short buffer cannot be
        // the reason for the refusal.
        std::vector<char> out(100);
        EXPECT_EQ(kfw_get_section_data(index, 2, out.data(), out.size()), KFW_ERR_CORRUPT);
        EXPECT_EQ(kfw_get_section_data(index, 3, out.data(), out.size()), KFW_ERR_CORRUPT);
    }
}

TEST_F(KfwReader, RawReadNearTheEndCopiesOnlyTheRest)
{
    open_both(sample().build());
    for (int index : opened_) {
        SCOPED_TRACE(index);
        char out[8];
        // The fill shows which bytes were written. Offset 4 of 6 leaves two, and the six marks
        // after them prove that the padding is not copied.
        memset(out, '#', sizeof(out));
        EXPECT_EQ(kfw_get_section_data_raw(index, 0, out, sizeof(out), 4), 2);
        EXPECT_EQ(std::string(out, sizeof(out)), "ix######");
        EXPECT_EQ(kfw_get_section_data_raw(index, 0, out, 1, 4), 1);
        // Offset 6 is the end of the data: nothing left to read is an error, not a count of 0.
        EXPECT_EQ(kfw_get_section_data_raw(index, 0, out, sizeof(out), 6), KFW_ERR_IO);
        EXPECT_EQ(kfw_get_section_data_raw(index, 0, nullptr, sizeof(out), 0), KFW_ERR_NOMEM);
        EXPECT_EQ(kfw_get_section_data_raw(index, 3, out, sizeof(out), 0), KFW_ERR_SECTION);
    }
    // The last section of a buffer: nothing is read past its end.
    std::string bytes = sample().build();
    // A heap block of exactly the file's length lets a memory checker notice a read past the end.
    std::vector<char> exact(bytes.begin(), bytes.end());
    int index = kfw_open_buffer(exact.data(), exact.size());
    std::vector<char> out(64);
    int stored = static_cast<int>(kfw_testing::deflated(text).size());
    EXPECT_EQ(kfw_get_section_data_raw(index, 2, out.data(), out.size(), 1), stored - 1);
    kfw_close(index);
}

TEST_F(KfwReader, LastSectionPastTheEndIsNotCounted)
{
    Image image = sample();
    // The declared 4000 bytes run far past the end. Counting stops quietly after two sections,
    // while the full check refuses the same file.
    image.sections[2].size = 4000;
    open_both(image.build());
    for (int index : opened_) {
        EXPECT_EQ(kfw_get_section_count(index), 2);
        EXPECT_EQ(kfw_check(index), KFW_ERR_CORRUPT);
    }
}

TEST_F(KfwReader, NinthOpenFindsNoDescriptor)
{
    std::string bytes = sample().build();
    // Keeping the indexes in opened_ lets TearDown empty the table again for the tests that
    // follow.
    for (int i = 0; i < KFW_MAX_OPEN; i++)
        opened_.push_back(kfw_open_buffer(bytes.data(), bytes.size()));
    // Slots are handed out lowest first, so filling an empty table ends at its last index.
    EXPECT_EQ(opened_.back(), KFW_MAX_OPEN - 1);
    EXPECT_EQ(kfw_open_buffer(bytes.data(), bytes.size()), KFW_ERR_BUSY);
    EXPECT_EQ(kfw_close(opened_.front()), 0);
    // The slot just closed is the only free one, so index 0 comes back. It is stored again below
    // for TearDown to close.
    int again = kfw_open_buffer(bytes.data(), bytes.size());
    EXPECT_EQ(again, 0);
    opened_.front() = again;
}

TEST(KfwOpen, RefusesWhatCannotBeAKfwHeader)
{
    testing_board::BoardTree tree;
    std::string bytes = sample().build();
    EXPECT_EQ(kfw_open_buffer(nullptr, 100), KFW_ERR_IO);
    // One byte short of a header, which is refused before any byte is looked at.
    EXPECT_EQ(kfw_open_buffer(bytes.data(), 55), KFW_ERR_IO);
    EXPECT_EQ(kfw_open_file(tree.path("/update/none.kfw").c_str()), KFW_ERR_IO);
    tree.write("/update/short.kfw", bytes.substr(0, 40));
    EXPECT_EQ(kfw_open_file(tree.path("/update/short.kfw").c_str()), KFW_ERR_IO);
    Image small = sample();
    // build still writes 56 bytes, so the buffer is long enough and only the declared 40 is wrong.
    // That gives KFW_ERR_HEADER instead of KFW_ERR_IO.
    small.header_size = 40;
    std::string forty = small.build();
    EXPECT_EQ(kfw_open_buffer(forty.data(), forty.size()), KFW_ERR_HEADER);
    // Slot 0 is not open, which shows that the refused opens left no slot taken.
    EXPECT_EQ(kfw_close(0), KFW_ERR_INDEX);
    EXPECT_EQ(kfw_close(8), KFW_ERR_INDEX);
    EXPECT_EQ(kfw_get_section_count(-1), KFW_ERR_INDEX);
    char header[60];
    int index = kfw_open_buffer(bytes.data(), bytes.size());
    // 60 bytes are offered but the copy stops at the 56 of the header. The next call goes the
    // other way and takes only the first 8 of 20.
    EXPECT_EQ(kfw_get_header(index, header, sizeof(header)), 56);
    EXPECT_EQ(kfw_get_section_header(index, 1, header, 8), 8);
    // Type 4 as a little-endian word. The explicit length is needed because the zero bytes would
    // otherwise end the string.
    EXPECT_EQ(std::string(header, 4), std::string("\x04\0\0\0", 4));
    EXPECT_EQ(kfw_getfd(index), -1);
    kfw_close(index);
}

} // namespace
