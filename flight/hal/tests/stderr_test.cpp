#include "hal_stderr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "qlog/qlog.h"

namespace
{

TEST(StderrRedirect, EverythingWrittenToTheErrorStreamReachesTheLogAndNotTheDescriptor)
{
    qlog_record_clear();
    // Watch descriptor 2 through a pipe: nothing may arrive there.
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    int saved = dup(2);
    dup2(ends[1], 2);

    stdcerr_redirect();
    std::cerr << "state machine misuse: " << 42 << std::endl;
    std::cerr << "second line\n" << std::flush;

    dup2(saved, 2);
    close(saved);
    close(ends[1]);
    char buf[256];
    ssize_t n = read(ends[0], buf, sizeof(buf) - 1);
    close(ends[0]);
    std::string raw = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
    // The stand-in log copies its own records ("<prio> tag: text") to descriptor 2; the text
    // itself must never arrive there bare.
    EXPECT_NE(raw.rfind("state machine", 0), 0u);
    EXPECT_EQ(raw.find("\nstate machine"), std::string::npos);
    EXPECT_TRUE(qlog_record_logged("state machine misuse: 42"));
    EXPECT_TRUE(qlog_record_logged("second line"));
}

} // namespace
