/*
 * Checks the parser that turns an OBEX folder listing in XML into folder and file records,
 * together with the date and permission converters and the size and lookup functions for such
 * records. A test feeds its text to a parser in pieces; the parser calls back for every record,
 * and the callbacks write it as one line of text into an object passed along as the user pointer.
 * The tests compare those lines with the expected ones. A nonzero result, from a callback or from
 * the parser, ends the feeding. The converters and record functions are called directly, without a
 * parser.
 */
#include "blm_obex_folder_listing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../Misc/tests/python_oracle.h"
#include "stack_log.h"

namespace
{

// Dates are packed as year << 9 | month << 5 | day and times as hour << 12 | minute << 6 | second.
// 2005-02-12 is 2005 * 512 + 2 * 32 + 12 = 1026636, which no longer fits 16 bits, and 10:01:01 is
// 40960 + 64 + 1 = 41025.
std::string date_text(const BLM_OBEX_DATE &d)
{
    char out[40];
    std::snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u%s", d.date >> 9, d.date >> 5 & 15,
                  d.date & 31, d.time >> 12 & 31, d.time >> 6 & 63, d.time & 63, d.utc ? "Z" : "");
    return out;
}

// A template because folder and file records are separate types with the same field names. The
// text fields are appended as C strings, so an attribute missing from the document has to arrive
// as an empty string and not as null. The three permissions print as one digit each: 130 is user
// 1, group 3, other 0.
template <typename Record> std::string common(const Record *r, uint32_t depth)
{
    return std::string(r->name) + " size=" + std::to_string(r->size) +
           " m=" + date_text(r->modified) + " c=" + date_text(r->created) +
           " perm=" + std::to_string(r->userPerm) + std::to_string(r->groupPerm) +
           std::to_string(r->otherPerm) + " owner=" + r->owner + " group=" + r->group +
           " lang=" + r->language + " depth=" + std::to_string(depth);
}

struct Seen {
    std::vector<std::string> records;
    // The number of records at which the callback returns 9 and so stops the parse. No count
    // equals -1, so by default the parse runs on.
    int stop_at = -1;
};

int on_folder(BLM_OBEX_FOLDER_OBJECT *f, void *user, uint32_t depth, uint32_t kind)
{
    auto *s = static_cast<Seen *>(user);
    EXPECT_EQ(kind, BLM_OBEX_XML_FOLDER_KIND);
    s->records.push_back("folder " + common(f, depth));
    // The count includes the record just added, so that record is kept even when the callback
    // stops the parse.
    return static_cast<int>(s->records.size()) == s->stop_at ? 9 : 0;
}

int on_file(BLM_OBEX_FILE_OBJECT *f, void *user, uint32_t depth, uint32_t kind)
{
    auto *s = static_cast<Seen *>(user);
    EXPECT_EQ(kind, BLM_OBEX_XML_FILE_KIND);
    s->records.push_back("file " + common(f, depth) + " type=" + f->type);
    return static_cast<int>(s->records.size()) == s->stop_at ? 9 : 0;
}

class FolderListing : public testing::Test
{
  protected:
    // The parse result of the document fed in pieces; the records in seen_.
    int parse(const std::string &doc, size_t piece = 100000)
    {
        XML_PARSER *p = nullptr;
        EXPECT_EQ(BLM_OBEX_XML_InitParser(&p, on_folder, on_file, &seen_), 0u);
        int result = 0;
        // The last piece may be shorter, as substr stops at the end of the text. The first nonzero
        // result ends the loop, so nothing more is fed to a parser that has failed.
        for (size_t at = 0; at < doc.size() && result == 0; at += piece)
            result = xml_parser_process(p, doc.substr(at, piece).c_str());
        // Reached after a failed parse too, so the parser is released either way.
        BLM_OBEX_XML_DestroyParser(p);
        return result;
    }
    // Records add up over several parses in one test, so a test that parses again clears them
    // first.
    Seen seen_;
};

// What date_text gives for a date and time of zero, the state of a record whose date attribute is
// missing.
const char *const zero_date = "0000-00-00 00:00:00";

TEST_F(FolderListing, ListingBuiltWithElementTree)
{
    // Python's ElementTree writes the document, so the escaping of the ampersand does not depend
    // on the code under test.
    AZURN_ORACLE_OR_SKIP(doc, "xml.etree.ElementTree as ET",
                         "root = ET.Element('folder-listing', version='1.0')\n"
                         "ET.SubElement(root, 'parent-folder')\n"
                         "ET.SubElement(root, 'folder', {'name': 'Photos & Music', 'size': '0',"
                         " 'modified': '20050212T100101Z', 'user-perm': 'RWD'})\n"
                         "ET.SubElement(root, 'file', {'name': 'a.jpg', 'size': '12345',"
                         " 'type': 'image/jpeg', 'created': '20040101T235959',"
                         " 'user-perm': 'R', 'group-perm': 'rw', 'owner': 'me',"
                         " 'xml:lang': 'fr'})\n"
                         "ET.SubElement(root, 'folder', {'name': '\\u00e9t\\u00e9'})\n"
                         "sys.stdout.write('<?xml version=\"1.0\" encoding=\"UTF-8\"?>\\n' +"
                         " ET.tostring(root, encoding='unicode'))\n",
                         "");
    // Entries directly under the root have depth 2, and parent-folder gives no record.
    const std::vector<std::string> expected = {
        "folder Photos & Music size=0 m=2005-02-12 10:01:01Z c=" + std::string(zero_date) +
            " perm=700 owner= group= lang= depth=2",
        "file a.jpg size=12345 m=" + std::string(zero_date) +
            " c=2004-01-01 23:59:59 perm=130 owner=me group= lang=fr depth=2 type=image/jpeg",
        "folder \xC3\xA9t\xC3\xA9 size=0 m=" + std::string(zero_date) + " c=" + zero_date +
            " perm=000 owner= group= lang= depth=2",
    };
    // Pieces of 1 and 7 bytes cut through tags, entities and the two-byte letters, so the parser
    // has to carry its state from one call to the next.
    for (size_t piece : {100000, 1, 7}) {
        SCOPED_TRACE(piece);
        seen_.records.clear();
        EXPECT_EQ(parse(doc, piece), 0);
        EXPECT_EQ(seen_.records, expected);
    }
}

TEST_F(FolderListing, StructureErrorsStopWithOne)
{
    // Records before the fault have already been delivered: in the first row folder a is counted
    // and b is not. A bad permission comes back as 4, the converter's own result for RX, and not
    // as 1.
    const struct {
        const char *doc;
        int result;
        size_t records;
    } cases[] = {
        {"<folder-listing><folder name='a'/><unknown/><folder name='b'/></folder-listing>", 1, 1},
        {"<folder-listing version='1.0'><file name='x'/></folder-listing>", 0, 1},
        {"<folder-listing other='1'><file name='x'/></folder-listing>", 1, 0},
        {"<folder-listing><parent-folder/><file name='x'></file></folder-listing>", 0, 1},
        {"<folder-listing><parent-folder></parent-folder></folder-listing>", 1, 0},
        {"<folder-listing><folder name='a' user-perm='RX'/></folder-listing>", 4, 0},
        {"<folder name='a'/>", 1, 0},
        {"<folder-listing><folder name='a' flag/></folder-listing>", 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.doc);
        seen_.records.clear();
        EXPECT_EQ(parse(c.doc), c.result);
        EXPECT_EQ(seen_.records.size(), c.records);
    }
}

TEST_F(FolderListing, CallbackResultStopsTheParse)
{
    seen_.stop_at = 1;
    // The callback's 9 comes back unchanged as the parse result, and folder b is not delivered.
    EXPECT_EQ(parse("<folder-listing><folder name='a'/><folder name='b'/></folder-listing>"), 9);
    EXPECT_EQ(seen_.records.size(), 1u);
}

TEST_F(FolderListing, EntitiesEncodingsAndSizes)
{
    // A size too large for a signed 32-bit number is held at 2147483647, while a negative one is
    // kept as it is.
    EXPECT_EQ(parse("<folder-listing><file name='a&amp;b' size='99999999999'/>"
                    "<file name='c' size='-5'/></folder-listing>"),
              0);
    ASSERT_EQ(seen_.records.size(), 2u);
    // The 26 characters run up to the m of the next field, so further digits after the size would
    // show.
    EXPECT_EQ(seen_.records[0].substr(0, 26), "file a&b size=2147483647 m");
    EXPECT_EQ(seen_.records[1].substr(0, 14), "file c size=-5");

    seen_.records.clear();
    // In Shift_JIS the bytes 0x5C and 0x7E stand for the yen sign and the overline, not for
    // backslash and tilde, so they arrive as UTF-8 C2 A5 and E2 80 BE.
    EXPECT_EQ(parse("<?xml version='1.0' encoding='SHIFT_JIS'?><folder-listing>"
                    "<folder name='A\x5C' owner='\x7E'/></folder-listing>"),
              0);
    ASSERT_EQ(seen_.records.size(), 1u);
    EXPECT_EQ(seen_.records[0].substr(0, 10), "folder A\xC2\xA5");
    EXPECT_NE(seen_.records[0].find("owner=\xE2\x80\xBE"), std::string::npos);
}

TEST(FolderListingDates, Table)
{
    azurn_testing::log_clear();
    // A wrong length gives 3 and an all-zero date. A field out of range gives 4, with the fields
    // before it kept and the rest zero: month 13 leaves just the year 2017, day 32 leaves 2017-01.
    // Month 0 and hour 24 pass.
    const struct {
        const char *text;
        uint32_t result;
        const char *date;
    } cases[] = {
        {"20050212T100101Z", 0, "2005-02-12 10:01:01Z"},
        {"20050212T100101", 0, "2005-02-12 10:01:01"},
        {"20050212100101", 0, "2005-02-12 10:01:01"},
        {"20050212100101Z", 0, "2005-02-12 10:01:01Z"},
        {"20171322T134501", 4, "2017-00-00 00:00:00"},
        {"20170022T244501", 0, "2017-00-22 24:45:01"},
        {"20170132T000000", 4, "2017-01-00 00:00:00"},
        {"20170101T006000", 4, "2017-01-01 00:00:00"},
        {"", 0, "0000-00-00 00:00:00"},
        {"2017", 3, "0000-00-00 00:00:00"},
        {"20170101T0000001Z", 3, "0000-00-00 00:00:00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Starts as ones, so the zeros expected above show that the converter clears its output
        // even when it fails.
        BLM_OBEX_DATE d{1, 1, 1};
        EXPECT_EQ(BLM_OBEX_FOLDER_LISTING_DateConverter(c.text, &d), c.result);
        EXPECT_EQ(date_text(d), c.date);
    }
    // A date without the T is converted all the same and just leaves this line in the log.
    EXPECT_TRUE(testing_drivers::was_logged(
        "BT_OBEXXML", "BLM_OBEX_FOLDER_LISTING_DateConverter : Special Samsung U600b case (no T)"));
}

TEST(FolderListingPermissions, Table)
{
    azurn_testing::log_clear();
    // Read is 1, write 2 and delete 4, in either case, so RW is 3. A repeated or unknown letter
    // gives 4 and keeps the bits read so far, while a text of four letters gives 3 and no bits.
    const struct {
        const char *text;
        uint32_t result, perm;
    } cases[] = {{"RW", 0, 3}, {"rwd", 0, 7}, {"D", 0, 4},   {"", 0, 0},
                 {"RR", 4, 1}, {"RX", 4, 1},  {"RWDX", 3, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // 99 is no possible result, so a converter that left the output alone would be noticed.
        uint32_t perm = 99;
        EXPECT_EQ(BLM_OBEX_FOLDER_LISTING_PermConverter(c.text, &perm), c.result);
        EXPECT_EQ(perm, c.perm);
    }
    EXPECT_TRUE(testing_drivers::was_logged(
        "BT_OBEXXML", "BLM_OBEX_FOLDER_LISTING_PermConverter : The input string is not correct"));
}

TEST(FolderListingRecords, SizesAndLookups)
{
    char abc[] = "abc", me[] = "me", empty[] = "", b[] = "b", type[] = "text/plain";
    BLM_OBEX_FOLDER_OBJECT second{}, first{};
    EXPECT_EQ(BLM_OBEX_XML_InitFolderObject(&first), 0u);
    EXPECT_EQ(BLM_OBEX_XML_InitFolderObject(nullptr), 2u);
    first.name = abc;
    first.owner = me;
    first.group = empty;
    first.next = &second;
    second.name = b;
    uint16_t size = 1;
    EXPECT_EQ(BLM_OBEX_FOLDER_LISTING_CalculateFolderAdditionalSize(&first, &size), 0u);
    // abc and me count with their terminators, 4 + 3, and the empty group adds nothing. The record
    // linked behind is not counted; its name would have made it 9.
    EXPECT_EQ(size, 7);
    EXPECT_EQ(BLM_OBEX_FOLDER_LISTING_CalculateFolderAdditionalSize(nullptr, &size), 1u);
    // A failed call sets the size to 0, so the 7 from before does not linger.
    EXPECT_EQ(size, 0);

    BLM_OBEX_FILE_OBJECT file{};
    EXPECT_EQ(BLM_OBEX_XML_InitFileObject(&file), 0u);
    file.name = empty;
    // A file has to have a name, and an empty one is refused like a missing record.
    EXPECT_EQ(BLM_OBEX_FOLDER_LISTING_CalculateFileAdditionalSize(&file, &size), 1u);
    file.name = abc;
    file.type = type;
    EXPECT_EQ(BLM_OBEX_FOLDER_LISTING_CalculateFileAdditionalSize(&file, &size), 0u);
    EXPECT_EQ(size, 4 + 11);

    const BLM_OBEX_FOLDER_LISTING_OBJECT listing{nullptr, &first, &file};
    // b is the second folder, reached through next. Names have to match in full, so neither ab nor
    // abcd finds abc.
    EXPECT_EQ(BLM_OBEX_FindFolderInFolderListingObject(&listing, "b"), 1u);
    EXPECT_EQ(BLM_OBEX_FindFolderInFolderListingObject(&listing, "ab"), 0u);
    EXPECT_EQ(BLM_OBEX_FindFolderInFolderListingObject(&listing, "abcd"), 0u);
    EXPECT_EQ(BLM_OBEX_FindFileInFolderListingObject(&listing, "abc"), 1u);
    EXPECT_EQ(BLM_OBEX_FindFileInFolderListingObject(nullptr, "abc"), 0u);
    EXPECT_EQ(BLM_OBEX_FindFileInFolderListingObject(&listing, nullptr), 0u);
}

} // namespace
