/*
 * Writes small language files into a board folder tree and checks how the loader turns them into a
 * table, how positions are assigned and how the current language is chosen and read. The fixture
 * creates the folder, prepares the collation and initialises the language table before a test;
 * load() then writes the file and reads the folder. The plain tests need no board: they cover the
 * fixed folder paths and the parser for alphabet lines. The last two tests move on to the prompt
 * folders.
 */
#include "ketl/ketl_mngt.h"
#include "ketl/ketl_sort.h"
#include "ketl/ketl_task.h"
#include "board_tree.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{
class Languages : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        board_.mkdir("/Languages");
        // Languages without a POSITION are ordered by collation of their names, so the sort tables
        // have to exist before a folder is loaded.
        KETL_CHARSET_Utf8SortInit();
        ASSERT_EQ(KETL_LanguageInit(), 0u);
    }
    // Writes one language file and loads the folder.
    uint32_t load(const std::string &content)
    {
        // The file name is fixed, so a second call replaces the earlier content and does not add a
        // second file to the folder.
        board_.write("/Languages/lang.txt", content);
        return KETL_LoadAllLanguages();
    }
    // Turns a position in the listing into the real index and reads the name stored there. A null
    // name becomes an empty string, because a std::string can't be built from a null pointer.
    static std::string name_at(uint8_t position)
    {
        char *name = nullptr;
        EXPECT_EQ(KETL_GetLanguageName(KETL_GetRealLanguageIndex(position), &name), 0u);
        return name ? name : "";
    }
    testing_board::BoardTree board_;
};

TEST_F(Languages, SectionsAreListedByPosition)
{
    // The input mixes what the parser has to accept: a UTF-8 byte order mark, a comment line
    // starting with a semicolon, and both CRLF and LF line ends.
    ASSERT_EQ(load("\xEF\xBB\xBF; two languages\n[LANGUAGE]\r\nNAME=English\r\nPOSITION=2\r\n"
                   "TEXT=en\r\n[LANGUAGE]\nNAME=Deutsch\nPOSITION=1\nTTS=33\n"),
              0u);
    ASSERT_EQ(KETL_GetNbLanguages(), 2);
    EXPECT_EQ(name_at(0), "Deutsch");
    EXPECT_EQ(name_at(1), "English");
    // The mapping in the other direction: Deutsch is the second section, so its real index is 1,
    // and POSITION=1 puts it at position 0.
    EXPECT_EQ(KETL_GetSpecificLanguageIndex(1), 0);

    char *text = nullptr;
    // English is current after the load because its section was read first, although it is listed
    // second.
    ASSERT_EQ(KETL_GetCurrentLanguageText(&text), 0u);
    EXPECT_STREQ(text, "en");
    int32_t tts = 0;
    // A missing TTS or version is reported as KETL_RETURN_NO_VALUE. A missing TEXT behaves
    // differently: the call succeeds and yields a null pointer.
    EXPECT_EQ(KETL_GetCurrentTTSlanguage(&tts), KETL_RETURN_NO_VALUE);
    ASSERT_EQ(KETL_SetCurrentLanguageName("Deutsch"), 0u);
    EXPECT_EQ(KETL_GetCurrentTTSlanguage(&tts), 0u);
    EXPECT_EQ(tts, 33);
    uint8_t position = 9;
    // The current index is the position in the listing, 0 for Deutsch, and not its real index 1.
    // The setter below counts the same way, so 1 selects English.
    EXPECT_EQ(KETL_GetCurrentLanguageIndex(&position), 0u);
    EXPECT_EQ(position, 0);
    char *version = nullptr;
    EXPECT_EQ(KETL_GetCurrentLanguageVersion(&version), KETL_RETURN_NO_VALUE);

    // An unknown name is refused and the language chosen before stays current.
    EXPECT_EQ(KETL_SetCurrentLanguageName("Klingon"), KETL_RETURN_NO_LANGUAGE);
    char *name = nullptr;
    ASSERT_EQ(KETL_GetCurrentLanguageName(&name), 0u);
    EXPECT_STREQ(name, "Deutsch");
    ASSERT_EQ(KETL_SetCurrentLanguageIndex(1), 0u);
    ASSERT_EQ(KETL_GetCurrentLanguageName(&name), 0u);
    EXPECT_STREQ(name, "English");
}

TEST_F(Languages, NamesOrderLanguagesWithoutPosition)
{
    // By collation, not by bytes: \xC3\x89 (É) sorts with E, before Z.
    ASSERT_EQ(
        load("[LANGUAGE]\nNAME=Zulu\n[LANGUAGE]\nNAME=\xC3\x89ire\n[LANGUAGE]\nNAME=Afrikaans\n"),
        0u);
    // The first byte of É is 0xC3 and that of Z is 0x5A, so a byte comparison would have put this
    // name last.
    EXPECT_EQ(name_at(0), "Afrikaans");
    EXPECT_EQ(name_at(1), "\xC3\x89ire");
    EXPECT_EQ(name_at(2), "Zulu");
}

TEST_F(Languages, FormatErrorsStopTheFile)
{
    // Reading stops at the first bad line, but sections opened before it stay in the table. The
    // misspelt second header therefore leaves 1 language, and a key ahead of any section leaves 0.
    // Keys are case-sensitive, a key needs its equals sign, and a name of 200 characters is too
    // long.
    struct Case {
        std::string content;
        uint32_t status;
        uint8_t languages;
    } cases[] = {
        {"[LANGUAGE]\nNAME=A\n[LANGUAGES]\nNAME=B\n", KETL_RETURN_FAILED, 1},
        {"NAME=A\n[LANGUAGE]\n", KETL_RETURN_FAILED, 0},
        {"[LANGUAGE]\nCOLOUR=red\n", KETL_RETURN_FAILED, 1},
        {"[LANGUAGE]\nNAME\n", KETL_RETURN_FAILED, 1},
        {"[LANGUAGE]\nname=A\n", KETL_RETURN_FAILED, 1},
        {"[LANGUAGE]\nNAME=" + std::string(200, 'x') + "\n", KETL_RETURN_FAILED, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        // Empties the table again, so that the count below comes from this case alone.
        ASSERT_EQ(KETL_LanguageInit(), 0u);
        EXPECT_EQ(load(c.content), c.status);
        EXPECT_EQ(KETL_GetNbLanguages(), c.languages);
    }
}

TEST_F(Languages, LastLineWithoutBreakIsIgnored)
{
    // TEXT=en has no line break after it, so it is dropped without an error and the language keeps
    // no text.
    ASSERT_EQ(load("[LANGUAGE]\nNAME=English\nTEXT=en"), 0u);
    // The pointer starts out as non-null to prove that the call itself stores null.
    char *text = reinterpret_cast<char *>(1);
    ASSERT_EQ(KETL_GetCurrentLanguageText(&text), 0u);
    EXPECT_EQ(text, nullptr);
}

TEST_F(Languages, MoreSectionsThanIndicesAreRefused)
{
    std::string content;
    for (int i = 0; i < 255; ++i)
        content += "[LANGUAGE]\n";
    // The load fails, yet the sections that did fit stay in the table.
    EXPECT_EQ(load(content), KETL_RETURN_FAILED);
    EXPECT_EQ(KETL_GetNbLanguages(), KETL_MAX_LANGUAGES);
}

TEST_F(Languages, MissingFolderAndEmptyTable)
{
    // remove() deletes a folder only when it is empty, which holds here because no language file
    // has been written.
    std::filesystem::remove(board_.path("/Languages"));
    EXPECT_EQ(KETL_LoadAllLanguages(), KETL_RETURN_FOLDER_OPEN_FAILED);
    char *name = nullptr;
    EXPECT_EQ(KETL_GetCurrentLanguageName(&name), KETL_RETURN_FAILED);
    EXPECT_EQ(KETL_SetCurrentLanguageName("English"), KETL_RETURN_NO_LANGUAGE);
    EXPECT_EQ(KETL_BuildSpecificLanguageTable(), KETL_RETURN_FAILED);
    EXPECT_EQ(KETL_GetCurrentSIVRIndex(), KETL_RETURN_FAILED);
}

TEST(LanguagePaths, FixedFolders)
{
    EXPECT_STREQ(KETL_GetOnePathLocked(0), "/Languages");
    EXPECT_STREQ(KETL_GetOnePathLocked(2), "/Audio/Prompts");
    EXPECT_STREQ(KETL_GetOnePathLocked(4), "/Texts");
    // Index 4 is the last folder; one past it gives null.
    EXPECT_EQ(KETL_GetOnePathLocked(5), nullptr);
    EXPECT_EQ(KETL_SetPaths(nullptr), KETL_RETURN_FAILED);
}

TEST(AlphabetLine, Lookups)
{
    // A line is a list of entries, each a character, a colon and four hex digits, joined by single
    // dashes. In the first case b:0002 gives position 2. A well-formed line without the character
    // returns KETL_RETURN_OK and leaves the position at 0. A missing colon, a bad digit, a doubled
    // or trailing dash or a short number makes the lookup fail.
    struct Case {
        const char *line;
        uint32_t code;
        uint32_t status;
        uint16_t position;
    } cases[] = {
        {"a:0001-b:0002", 'b', KETL_RETURN_FOUND, 2},
        {"a:0001-b:0002", 'c', KETL_RETURN_OK, 0},
        {"", 'a', KETL_RETURN_OK, 0},
        {"\xC3\xA9:0A16", 0xE9, KETL_RETURN_FOUND, 0x0A16},
        {"a0001", 'a', KETL_RETURN_FAILED, 0},
        {"a:00G1", 'a', KETL_RETURN_FAILED, 0},
        {"a:0001b:0002", 'b', KETL_RETURN_FAILED, 0},
        {"a:0001--b:0002", 'b', KETL_RETURN_FAILED, 0},
        {"a:0001-", 'b', KETL_RETURN_FAILED, 0},
        {"a:00", 'b', KETL_RETURN_FAILED, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        uint16_t position = 0;
        EXPECT_EQ(KETL_GetCLAlphaSortParam(c.code, &position, c.line), c.status);
        EXPECT_EQ(position, c.position);
    }
    uint16_t position = 0;
    EXPECT_EQ(KETL_GetCLAlphaSortParam('a', &position, nullptr), KETL_RETURN_FAILED);
}

TEST_F(Languages, EmptyPromptFolderChecksAndMissingOneFails)
{
    // The fixture creates only /Languages, so this check finds no prompt folder. Once the folder
    // exists it passes, even with nothing inside.
    EXPECT_EQ(KETL_CheckLanguages(0, 0), KETL_RETURN_FAILED);
    board_.mkdir("/Audio/Prompts");
    EXPECT_EQ(KETL_CheckLanguages(0, 0), 0u);
}

TEST_F(Languages, BrokenPromptFolderIsDeletedOnRequest)
{
    // The message file names gone.wav, which is never written, and that makes the folder fr
    // broken.
    board_.write("/Audio/Prompts/fr/messages.txt", "(1)\tgone.wav\n");
    EXPECT_EQ(KETL_CheckLanguages(0, 0), KETL_RETURN_MISSING_FILE);
    EXPECT_TRUE(board_.exists("/Audio/Prompts/fr"));
    // The second argument asks for deletion. The status still reports the missing file, although
    // the folder is gone afterwards.
    EXPECT_EQ(KETL_CheckLanguages(0, 1), KETL_RETURN_MISSING_FILE);
    EXPECT_FALSE(board_.exists("/Audio/Prompts/fr"));
}
} // namespace
