#include "tqmx/tqmx_server.h"

#include "host_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <iterator>
#include <memory>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

using namespace tqmx_test;

// The coloured text frame the server sends for a line.
Bytes coloured(uint8_t c2, uint8_t c1, uint8_t c0, const std::string &text)
{
    // Sized once and filled in place: GCC 12 at -O2 wrongly reports an out-of-bounds copy in
    // vector::insert after a vector built from a list.
    const uint8_t head[] = {0xD5, 0xE6, 0x24, c2, c1, c0, 0x02, static_cast<uint8_t>(text.size())};
    Bytes f(sizeof head + text.size() + 2);
    std::copy(std::begin(head), std::end(head), f.begin());
    std::copy(text.begin(), text.end(), f.begin() + sizeof head);
    f[f.size() - 2] = 0xE5;
    f[f.size() - 1] = 0xF6;
    return f;
}

Bytes grey(const std::string &text)
{
    return coloured(0xA0, 0xA0, 0xA0, text);
}

class TraceServer : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        link_ = std::make_unique<HostLink>();
        port_ = server_port();
        client_ = connect_client();
        ASSERT_GE(client_, 0);
    }
    void TearDown() override
    {
        if (client_ >= 0)
            close(client_);
    }
    // A server runs for the life of the process and serves the clients of every server: one
    // server a process, which each case's clients reach.
    static int server_port()
    {
        static const int port = [] {
            const int free = free_port();
            start_tqmx_server(static_cast<uint16_t>(free));
            return free;
        }();
        return port;
    }
    // Connects once the server listens.
    int connect_client()
    {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        for (int i = 0; i < 1000; ++i) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0)
                return fd;
            close(fd);
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    void say(const std::string &text) const
    {
        ASSERT_EQ(send(client_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    std::unique_ptr<HostLink> link_;
    int port_ = 0;
    int client_ = -1;
};

TEST_F(TraceServer, HeadersSetTheColourOfALineOrOfTheClient)
{
    struct Case {
        const char *lines;
        Bytes frame; // the first frame after the lines
    };
    const Case cases[] = {
        {"hello\n", grey("hello")},
        // Colour bytes b0, b1, b2 go out as C2 = b2, C1 = b1, C0 = b0; zero bytes as 1.
        {"{{{ color red }}} alarm\n", coloured(1, 1, 255, "alarm")},
        {"back\n", grey("back")},
        {"  {{{COLOR 300}}}x\n", coloured(44, 44, 44, "x")},
        {"{{{ color 1 2 }}}{{{ tag NET }}}two headers\n", coloured(2, 2, 1, "two headers")},
        {"{{{ color purple }}} dropped\n{{{ {{{ }}} dropped\n{{{ size 3 }}} dropped\n  kept\n",
         grey("  kept")},
        {"%s%n\n", grey("%s%n")},
        {"{{{ persist color 0 255 0 }}}\ngreen\n", coloured(1, 255, 1, "green")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.lines);
        say(c.lines);
        EXPECT_EQ(link_->next_frame(), c.frame);
    }
}

TEST_F(TraceServer, LongLinesAreCutAndTheRestIsLost)
{
    // 300 characters: the line keeps 255, the 17 of the header and 238 of text.
    const std::string header = "{{{ color red }}}";
    say(header + std::string(300 - header.size(), 'a') + "\nnext\n");
    EXPECT_EQ(link_->next_frame(), coloured(1, 1, 255, std::string(255 - header.size(), 'a')));
    EXPECT_EQ(link_->next_frame(), grey("next"));
}

TEST_F(TraceServer, UnfinishedLineIsSentAfterHalfASecondOrAtDisconnection)
{
    const auto sent = std::chrono::steady_clock::now();
    say("par");
    say("tial");
    EXPECT_EQ(link_->next_frame(), grey("partial"));
    EXPECT_GE(std::chrono::steady_clock::now() - sent, 500ms);

    say("{{{ persist color blue }}}\nbye");
    close(client_);
    client_ = -1;
    EXPECT_EQ(link_->next_frame(), coloured(255, 1, 1, "bye"));
    EXPECT_TRUE(wait_logged("POS", "TQMX forwarder listen on port " + std::to_string(port_)));
}

TEST_F(TraceServer, ClientsKeepTheirOwnSettings)
{
    const int second = connect_client();
    ASSERT_GE(second, 0);
    say("{{{ persist color white }}}\n");
    say("first\n");
    EXPECT_EQ(link_->next_frame(), coloured(255, 255, 255, "first"));
    ASSERT_EQ(send(second, "second\n", 7, MSG_NOSIGNAL), 7);
    EXPECT_EQ(link_->next_frame(), grey("second"));
    close(second);
}

} // namespace
