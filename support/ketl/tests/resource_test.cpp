/*
 * Exercises the readers of numbered files, where a line holds a number in parentheses, a tab and
 * then audio parts or a text. The fixture loads one language whose TEXT value selects
 * /Audio/Prompts/fr and /Texts/fr.text. An audio message stays loaded between calls and blocks the
 * next load until it is released, while texts live in a table of ten counted records. TearDown
 * releases the audio message and closes an open file even after a failed assertion; texts have to
 * be released by the test that loaded them.
 */
#include "ketl/ketl_audio.h"
#include "ketl/ketl_mngt.h"
#include "ketl/ketl_resource.h"
#include "ketl/ketl_text.h"
#include "board_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
// A board with one current language whose TEXT value is fr.
class Resources : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        board_.write("/Languages/fr.lng", "[LANGUAGE]\nNAME=Francais\nTEXT=fr\n");
        ASSERT_EQ(KETL_LanguageInit(), 0u);
        ASSERT_EQ(KETL_LoadAllLanguages(), 0u);
    }
    void TearDown() override
    {
        if (file_)
            fclose(file_);
        KETL_ReleaseAudioMessage();
    }
    // Writes the content and opens it under its real path. The fixture keeps the stream for
    // TearDown, so a test that calls this twice has to close the first stream itself.
    FILE *open(const std::string &content)
    {
        board_.write("/numbered.txt", content);
        file_ = fopen(board_.path("/numbered.txt").c_str(), "rb");
        return file_;
    }
    testing_board::BoardTree board_;
    FILE *file_ = nullptr;
};

TEST_F(Resources, NumberedLines)
{
    FILE *f = open("skipped line\n(1)\tone\n(2)\ttwo\n(10)\tten\n");
    ASSERT_NE(f, nullptr);
    // The whole number has to match: (1) comes earlier in the file and must not be taken for 10.
    // The stream is left just behind the closing parenthesis, so the next character read is the
    // tab.
    ASSERT_EQ(KETL_GetLine(f, 10), 0u);
    EXPECT_EQ(fgetc(f), '\t');
    EXPECT_EQ(KETL_GetLine(f, 3), KETL_RETURN_END_OF_FILE);
    // The failed search for 3 ran to the end of the file, yet 1 is found again, because
    // KETL_GetLine searches from the beginning.
    ASSERT_EQ(KETL_GetLine(f, 1), 0u);
    uint16_t number = 0;
    EXPECT_EQ(KETL_GetNextLine(f, &number), 0u);
    EXPECT_EQ(number, 2);
}

TEST_F(Resources, BadNumbers)
{
    // Each input breaks the number in another way: a letter among the digits, no digits, a value
    // above the 65535 that a uint16_t can hold, and a file that ends before the parenthesis
    // closes. Lines without a number are skipped, so the last case just reaches the end of the
    // file.
    struct Case {
        const char *content;
        uint32_t status;
    } cases[] = {{"(1x)\n", KETL_RETURN_NOT_A_DIGIT},
                 {"()\n", KETL_RETURN_FAILED},
                 {"(70000)\n", KETL_RETURN_FAILED},
                 {"(12", KETL_RETURN_FAILED},
                 {"no number\n", KETL_RETURN_END_OF_FILE}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content);
        FILE *f = open(c.content);
        ASSERT_NE(f, nullptr);
        uint16_t number = 0;
        EXPECT_EQ(KETL_GetNextLine(f, &number), c.status);
        fclose(f);
        // Cleared so that TearDown does not close the same stream twice.
        file_ = nullptr;
    }
}

TEST_F(Resources, ReadErrorEndsTheSearch)
{
    // A folder opens for reading but every read fails.
    FILE *f = fopen(board_.path("/Languages").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    file_ = f;
    // A read error must not pass for a number that is absent, which would give
    // KETL_RETURN_END_OF_FILE.
    EXPECT_EQ(KETL_GetLine(f, 1), KETL_RETURN_FAILED);
}

TEST_F(Resources, PresenceAndStrnStr)
{
    board_.write("/Audio/Sounds/beep.wav", "x");
    EXPECT_EQ(KETL_CheckPresenceFile("/Audio/Sounds/beep.wav"), 0u);
    EXPECT_EQ(KETL_CheckPresenceFile("/Audio/Sounds/none.wav"), KETL_RETURN_OPEN_FAILED);
    EXPECT_EQ(KETL_CheckPresenceFile(nullptr), KETL_RETURN_FAILED);

    const char *s = "abcab";
    // The last match wins: ab occurs at offsets 0 and 3, and the result is s + 3. Only the given
    // number of pattern characters counts, so abx with 2 is the same search. A count of 0 or a
    // pattern longer than the text finds nothing.
    EXPECT_EQ(KETL_StrnStr(s, "ab", 2), s + 3);
    EXPECT_EQ(KETL_StrnStr(s, "abx", 2), s + 3);
    EXPECT_EQ(KETL_StrnStr(s, "cb", 2), nullptr);
    EXPECT_EQ(KETL_StrnStr(s, "ab", 0), nullptr);
    EXPECT_EQ(KETL_StrnStr("a", "ab", 2), nullptr);
}

TEST_F(Resources, RootPaths)
{
    char *path = nullptr;
    // Without a language the root comes back as it is; with the current one, its TEXT value is
    // appended as a subfolder. The path is allocated for the caller, who has to free it.
    ASSERT_EQ(KETL_LoadRootPath(&path, "/Audio/Sounds", KETL_NO_LANGUAGE), 0u);
    EXPECT_STREQ(path, "/Audio/Sounds");
    free(path);
    path = nullptr;
    ASSERT_EQ(KETL_LoadRootPath(&path, "/Audio/Prompts", KETL_CURRENT_LANGUAGE), 0u);
    EXPECT_STREQ(path, "/Audio/Prompts/fr");
    free(path);
}

TEST_F(Resources, MessageParts)
{
    board_.write("/Audio/Prompts/fr/messages.txt",
                 "(3)\tother.wav\n(4)\thello.wav;silence;buffer\n(5)\thello.wav;;b;s;x.wav\n");
    board_.write("/Audio/Prompts/fr/hello.wav", "x");
    uint32_t count = 0;
    ASSERT_EQ(KETL_LoadAudioMessage(4, KETL_AUDIO_PROMPTS, 0, &count), 0u);
    ASSERT_EQ(count, 3u);
    uint32_t types[3];
    for (uint32_t i = 0; i < 3; ++i)
        ASSERT_EQ(KETL_GetAudioType(i, &types[i]), 0u);
    EXPECT_EQ(types[0], uint32_t{KETL_AUDIO_TYPE_PROMPT});
    EXPECT_EQ(types[1], uint32_t{KETL_AUDIO_TYPE_SILENCE});
    EXPECT_EQ(types[2], uint32_t{KETL_AUDIO_TYPE_BUFFER});
    char *name = nullptr;
    ASSERT_EQ(KETL_GetAudioPart(0, &name), 0u);
    EXPECT_STREQ(name, "/Audio/Prompts/fr/hello.wav");
    uint32_t type = 0;
    // With three parts the valid indices are 0 to 2.
    EXPECT_EQ(KETL_GetAudioType(3, &type), KETL_RETURN_FAILED);
    // Refused because message 4 is still loaded, even though the same message is asked for.
    EXPECT_EQ(KETL_LoadAudioMessage(4, KETL_AUDIO_PROMPTS, 0, &count), KETL_RETURN_FAILED);
    ASSERT_EQ(KETL_ReleaseAudioMessage(), 0u);

    // Keyword beginnings and a missing file.
    ASSERT_EQ(KETL_LoadAudioMessage(5, KETL_AUDIO_PROMPTS, KETL_CURRENT_LANGUAGE, &count), 0u);
    ASSERT_EQ(count, 5u);
    // In order: hello.wav is a prompt (1), the empty part is a silence (3), b is a buffer (4), s
    // is again a silence (3), and x.wav, which is not on disk, gets 5.
    const uint32_t expected[] = {1, 3, 4, 3, 5};
    for (uint32_t i = 0; i < 5; ++i) {
        ASSERT_EQ(KETL_GetAudioType(i, &type), 0u);
        EXPECT_EQ(type, expected[i]) << i;
    }
    ASSERT_EQ(KETL_ReleaseAudioMessage(), 0u);
    EXPECT_EQ(KETL_GetAudioType(0, &type), KETL_RETURN_FAILED);

    // Loading tolerated the absent x.wav, but the check wants the named files of all lines, so it
    // passes only once other.wav and x.wav are written. Keywords and empty parts need no file.
    EXPECT_EQ(KETL_CheckAudioMessages(KETL_AUDIO_PROMPTS, "fr"), KETL_RETURN_MISSING_FILE);
    board_.write("/Audio/Prompts/fr/other.wav", "x");
    board_.write("/Audio/Prompts/fr/x.wav", "x");
    EXPECT_EQ(KETL_CheckAudioMessages(KETL_AUDIO_PROMPTS, "fr"), 0u);
    // No message file exists for de, so the check already fails at opening it.
    EXPECT_EQ(KETL_CheckAudioMessages(KETL_AUDIO_PROMPTS, "de"), KETL_RETURN_OPEN_FAILED);
}

TEST_F(Resources, SoundsAndRefusedMessages)
{
    board_.write("/Audio/Sounds/messages.txt", "(1)\tbeep.wav\n(2)\ta;b;s;a;b;s;a\n");
    board_.write("/Audio/Sounds/beep.wav", "x");
    uint32_t count = 0;
    // Sounds do not depend on a language, so the 7 is accepted here, while the same value makes a
    // prompt load fail below.
    ASSERT_EQ(KETL_LoadAudioMessage(1, KETL_AUDIO_SOUNDS, 7, &count), 0u);
    uint32_t type = 0;
    ASSERT_EQ(KETL_GetAudioType(0, &type), 0u);
    EXPECT_EQ(type, uint32_t{KETL_AUDIO_TYPE_SOUND});
    ASSERT_EQ(KETL_ReleaseAudioMessage(), 0u);

    // A seventh part ends the message; the six read stay until the release.
    EXPECT_EQ(KETL_LoadAudioMessage(2, KETL_AUDIO_SOUNDS, 0, &count), KETL_RETURN_FAILED);
    ASSERT_EQ(KETL_GetAudioType(5, &type), 0u);
    ASSERT_EQ(KETL_ReleaseAudioMessage(), 0u);

    EXPECT_EQ(KETL_LoadAudioMessage(1, 3, 0, &count), KETL_RETURN_FAILED);
    // Releasing succeeds even when the load before it was refused.
    EXPECT_EQ(KETL_ReleaseAudioMessage(), 0u);
    EXPECT_EQ(KETL_LoadAudioMessage(1, KETL_AUDIO_PROMPTS, 7, &count), KETL_RETURN_FAILED);
    EXPECT_EQ(KETL_LoadAudioMessage(9, KETL_AUDIO_SOUNDS, 0, &count), KETL_RETURN_END_OF_FILE);
}

TEST_F(Resources, TextsAreCounted)
{
    // The first text ends in CRLF, and neither character may show up in the result. The second is
    // 300 characters long and has to come back uncut.
    board_.write("/Texts/fr.text", "(1)\tBonjour\r\n(2)\t" + std::string(300, 'z') + "\n");
    KETL_STRING *first = nullptr, *second = nullptr;
    ASSERT_EQ(KETL_LoadString(1, &first), 0u);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->data, "Bonjour");
    // Loading the same number again hands out the same record and raises its count to 2.
    // KETL_RETURN_ALREADY_LOADED is therefore not a failure here, and this load needs a release of
    // its own.
    ASSERT_EQ(KETL_LoadString(1, &second), KETL_RETURN_ALREADY_LOADED);
    EXPECT_EQ(second, first);
    EXPECT_EQ(first->refCount, 2);

    char *text = nullptr;
    ASSERT_EQ(KETL_LoadStringBuffer(2, &text), 0u);
    EXPECT_EQ(std::string(text), std::string(300, 'z'));
    // second still points to the record of text 1 at this point; the failed load has to overwrite
    // it with null.
    EXPECT_EQ(KETL_LoadString(3, &second), KETL_RETURN_END_OF_FILE);
    EXPECT_EQ(second, nullptr);

    char *part = nullptr;
    ASSERT_EQ(KETL_GetMultiBuffer(1, 0, &part), 0u);
    EXPECT_STREQ(part, "Bonjour");
    // The first release lowers the count from 2 to 1 and the text stays readable. The second one
    // removes it, and a further release of the absent number still returns 0.
    EXPECT_EQ(KETL_ReleaseString(1), 0u);
    ASSERT_EQ(KETL_GetMultiBuffer(1, 0, &part), 0u);
    EXPECT_EQ(KETL_ReleaseString(1), 0u);
    EXPECT_EQ(KETL_GetMultiBuffer(1, 0, &part), KETL_RETURN_FAILED);
    EXPECT_EQ(KETL_ReleaseString(1), 0u);
    EXPECT_EQ(KETL_ReleaseString(2), 0u);
}

TEST_F(Resources, TextTableHoldsTen)
{
    KETL_STRING *record = nullptr;
    for (uint16_t id = 1; id <= 10; ++id)
        ASSERT_EQ(KETL_AddString(id, "t", 0, &record), 0u) << id;
    // A full table still takes a number it already holds, since that only raises a count. An
    // eleventh number needs a new record and is refused.
    EXPECT_EQ(KETL_AddString(3, "t", 0, &record), KETL_RETURN_ALREADY_LOADED);
    EXPECT_EQ(record->refCount, 2);
    EXPECT_EQ(KETL_AddString(11, "t", 0, &record), KETL_RETURN_TABLE_FULL);
    board_.write("/Texts/fr.text", "(12)\ttwelve\n");
    EXPECT_EQ(KETL_LoadString(12, &record), KETL_RETURN_TABLE_FULL);
    EXPECT_EQ(record, nullptr);
    for (uint16_t id = 1; id <= 10; ++id)
        KETL_ReleaseString(id);
    // Number 3 was added twice, so the loop has left one reference to it.
    KETL_ReleaseString(3);
}

TEST_F(Resources, MissingTextFile)
{
    KETL_STRING *record = nullptr;
    EXPECT_EQ(KETL_LoadString(1, &record), KETL_RETURN_OPEN_FAILED);
}
} // namespace
