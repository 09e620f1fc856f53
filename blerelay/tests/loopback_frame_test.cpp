// The loopback parser over whole datagrams: which frames come out, in order, and why the rest
// of a datagram is abandoned.
#include "loopback_frame.h"

#include "qlog/qlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// With size left at -1 the size field is derived from the payload; any other value is written as
// given, so a case can forge a field that disagrees with the bytes really present.
Bytes frame(uint8_t type, uint8_t id, uint8_t seq, const Bytes &payload, int size = -1)
{
    // The size counts the 7 header bytes too and goes out least significant byte first: a 2-byte
    // payload gives 9, sent as 09 00 00 00.
    const uint32_t s =
        size < 0 ? static_cast<uint32_t>(7 + payload.size()) : static_cast<uint32_t>(size);
    Bytes d = {type, id, seq, uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)};
    d.insert(d.end(), payload.begin(), payload.end());
    return d;
}

Bytes join(std::vector<Bytes> parts)
{
    Bytes d;
    for (const Bytes &p : parts)
        d.insert(d.end(), p.begin(), p.end());
    return d;
}

struct Parsed {
    std::vector<Bytes> frames; // each as header and payload
    int last;
};

// Calls the parser until it answers something other than a frame. The parser moves cursor and
// remaining itself through the pointers, and last keeps the answer that ended the loop, which
// tells a datagram used up from one abandoned.
Parsed parse(const Bytes &datagram)
{
    Parsed out;
    const uint8_t *cursor = datagram.data();
    int32_t remaining = static_cast<int32_t>(datagram.size());
    NETWORK_frame_t f;
    while ((out.last = APP_UDP_parse_data(&f, &cursor, &remaining)) == APP_UDP_PARSE_FRAME) {
        // The frame is compared as the first f.size bytes of the structure's memory, so the
        // structure must keep the byte order of the datagram, without padding before the payload.
        const auto *raw = reinterpret_cast<const uint8_t *>(&f);
        out.frames.emplace_back(raw, raw + f.size);
    }
    return out;
}

TEST(RelayLoopbackFrame, DatagramsGiveTheirFramesInOrderOrStop)
{
    const Bytes nine = frame(4, 14, 1, {0xA1, 0xA2});
    const Bytes eight = frame(2, 15, 2, {0xB1});
    // The two sides of the payload limit: 19 bytes are one too many, 18 just fit.
    const Bytes big = frame(2, 14, 3, Bytes(19, 0xCC));
    const Bytes most = frame(2, 14, 4, Bytes(18, 0xDD));
    struct Case {
        const char *name;
        Bytes datagram;
        std::vector<Bytes> frames;
        int last;
        const char *log;
    } cases[] = {
        {"two frames of 9 and 8 bytes",
         join({nine, eight}),
         {nine, eight},
         APP_UDP_PARSE_END,
         nullptr},
        {"5 bytes",
         Bytes(5, 1),
         {},
         APP_UDP_PARSE_ABANDON,
         "APP_UDP_parse_data : size of data error not enough data for heading values\n size : 5\n"},
        {"size 30 in 20 bytes",
         frame(2, 14, 1, Bytes(13, 0), 30),
         {},
         APP_UDP_PARSE_ABANDON,
         "APP_UDP_parse_data : size of data error not enough data\n"},
        {"size 6 abandons the rest",
         join({nine, frame(2, 14, 1, {}, 6), eight}),
         {nine},
         APP_UDP_PARSE_ABANDON,
         "APP_UDP_parse_data : size of data error frame size 6 below its header\n"},
        {"a 19-byte payload is dropped, parsing goes on",
         join({big, eight}),
         {eight},
         APP_UDP_PARSE_END,
         "APP_UDP_parse_data : frame of 19 payload bytes dropped, at most 18 fit\n"},
        {"an 18-byte payload passes", most, {most}, APP_UDP_PARSE_END, nullptr},
        {"a header alone", frame(1, 14, 9, {}), {frame(1, 14, 9, {})}, APP_UDP_PARSE_END, nullptr},
        {"a huge size field",
         frame(2, 14, 1, {1, 2}, 0x7FFFFFFF),
         {},
         APP_UDP_PARSE_ABANDON,
         "APP_UDP_parse_data : size of data error not enough data\n"},
        {"an empty datagram", {}, {}, APP_UDP_PARSE_END, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The log record outlives a case, so without clearing it a message of an earlier case
        // could satisfy a later one. A null log leaves the log unchecked.
        qlog_record_clear();
        const Parsed p = parse(c.datagram);
        EXPECT_EQ(p.frames, c.frames);
        EXPECT_EQ(p.last, c.last);
        if (c.log != nullptr) {
            EXPECT_TRUE(qlog_record_logged(c.log));
        }
    }
}

TEST(RelayLoopbackFrame, MoreThanADatagramIsRefused)
{
    // The zeros would also read as a header of size 0, which is abandoned as well; the logged
    // message is what shows that the length of the datagram was the reason.
    Bytes big(NETWORK_DATAGRAM_MAX + 1, 0);
    qlog_record_clear();
    EXPECT_EQ(parse(big).last, APP_UDP_PARSE_ABANDON);
    EXPECT_TRUE(qlog_record_logged("APP_UDP_parse_data : size of data error too much data\n"));
}

} // namespace
