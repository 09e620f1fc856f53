/*
 * Checks the log through its read-back functions: what a record keeps, how long text and a full
 * history are cut, and how stream output is split into records. The history is shared by the whole
 * process, so each test clears it first.
 */
#include "qlog/qlog.h"
#include "qlog/qlogstream.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

// Defines __qlog_cookie_probe, whose tag is the text "probe".
QLOG_COOKIE_DEFINE(probe);

namespace
{

std::vector<qlog_record> records()
{
    std::vector<qlog_record> out(qlog_record_count());
    for (size_t i = 0; i < out.size(); i++)
        EXPECT_EQ(qlog_record_get(i, &out[i]), 0);
    return out;
}

TEST(Qlog, RecordsKeepPriorityTagAndFormattedText)
{
    qlog_record_clear();
    qlog_log(3, &__qlog_cookie_probe, "value %d of %s", 7, "x");
    qlog_log(7, &__qlog_cookie_probe, "second");
    auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].priority, 3);
    EXPECT_STREQ(recs[0].tag, "probe");
    EXPECT_STREQ(recs[0].text, "value 7 of x");
    EXPECT_EQ(recs[1].priority, 7);
    EXPECT_STREQ(recs[1].text, "second");
    qlog_record out;
    // Two records are held, at indexes 0 and 1, so 2 is the first index past the end.
    EXPECT_EQ(qlog_record_get(2, &out), -ENOENT);
}

TEST(Qlog, LongTextIsCutAndHistoryDropsOldest)
{
    qlog_record_clear();
    std::string longText(400, 'a');
    qlog_log(4, &__qlog_cookie_probe, "%s", longText.c_str());
    EXPECT_EQ(std::string(records()[0].text).size(), size_t(QLOG_TEXT_MAX));

    for (int i = 0; i < 2000; i++)
        qlog_log(6, &__qlog_cookie_probe, "%d", i);
    auto recs = records();
    ASSERT_FALSE(recs.empty());
    EXPECT_STREQ(recs.back().text, "1999");
    // Messages are numbered from 0, so the oldest one left equals the number dropped: with 1024
    // records held it is 976.
    EXPECT_EQ(std::stoi(recs.front().text), 2000 - static_cast<int>(recs.size()));
}

TEST(Qlog, ErrorStreamBufferLogsOneRecordPerLine)
{
    qlog_record_clear();
    std::ostream cerrLike(qlog::QlogstreamCerr);
    // unitbuf syncs the stream after each insertion; the three pieces must still form one record.
    cerrLike << std::unitbuf << "value " << 42 << " done\n"
             << "next line\n";
    auto recs = records();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_STREQ(recs[0].text, "value 42 done");
    EXPECT_STREQ(recs[0].tag, "stderr");
    EXPECT_EQ(recs[0].priority, 3);
    EXPECT_STREQ(recs[1].text, "next line");
}

} // namespace
