/*
 * Checks a streaming mail decoder, the decoding of encoded header words, and the quoted-printable
 * and base64 coders. The decoder reports through callbacks; a Recorder turns each of them into one
 * line of text, so a case compares a whole message with a list of events, in order. The fixture's
 * decode opens a decoder, feeds the message in pieces and closes it before returning the events.
 * Several coder cases compare their output with what Python's own modules produce.
 */
#include "blm_rfc822.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "python_oracle.h"

namespace
{

using Events = std::vector<std::string>;

// Every callback as one line: "H1 Subject=hello", "T1 text/plain;", "P1 charset=utf-8", "E1",
// "B1 line", "O1", "C1".
struct Recorder {
    Events events;
    // The open callback hands out this number, and the decoder passes it back as part in the later
    // callbacks, which ties an event to its part.
    int next_part = 1;
};

Recorder *rec(void *user)
{
    return static_cast<Recorder *>(user);
}

std::string id(int part)
{
    return std::to_string(part);
}

// The entries are matched by position: open, header, type, parameter, end of headers, body, close.
// Swapping the header and parameter entries would still compile, as their signatures are the same.
const RFC822_CALLBACKS callbacks = {
    [](void *u) {
        rec(u)->events.push_back("O" + id(rec(u)->next_part));
        return rec(u)->next_part++;
    },
    [](void *u, int part, const char *name, const char *value, uint32_t length) {
        // The text is taken by its length, so the recorder does not depend on a terminator after
        // the value.
        rec(u)->events.push_back("H" + id(part) + " " + name + "=" + std::string(value, length));
    },
    [](void *u, int part, const char *type) {
        rec(u)->events.push_back("T" + id(part) + " " + type);
    },
    [](void *u, int part, const char *name, const char *value, uint32_t length) {
        rec(u)->events.push_back("P" + id(part) + " " + name + "=" + std::string(value, length));
    },
    [](void *u, int part, uint32_t) { rec(u)->events.push_back("E" + id(part)); },
    [](void *u, int part, const uint8_t *bytes, uint32_t length) {
        rec(u)->events.push_back("B" + id(part) + " " +
                                 std::string(reinterpret_cast<const char *>(bytes), length));
    },
    [](void *u, int part) { rec(u)->events.push_back("C" + id(part)); },
};

class MimeMessage : public testing::Test
{
  protected:
    // The whole message, fed in pieces of the given size; the events.
    Events decode(const std::string &message, size_t piece = 4096)
    {
        Recorder r;
        RFC822_DECODER *d = rfc822_open(&callbacks, &r);
        for (size_t at = 0; at < message.size(); at += piece) {
            // Each piece is a string of its own that is gone before the next call, so the decoder
            // has to copy whatever it still needs from it.
            const std::string part = message.substr(at, piece);
            rfc822_parse(d, reinterpret_cast<const uint8_t *>(part.data()),
                         static_cast<uint32_t>(part.size()));
        }
        // The decoder cannot know that the message is over until it is closed, so the outermost
        // close event is missing if the events are read earlier.
        rfc822_close(d);
        return r.events;
    }
    // The header callbacks only, without the part number.
    Events headers(const std::string &message)
    {
        Events out;
        // Dropping the second character turns "H1 Subject=a" into "H Subject=a". This holds for
        // part numbers of one digit.
        for (const std::string &e : decode(message))
            if (e[0] == 'H' || e[0] == 'T' || e[0] == 'P')
                out.push_back(e.substr(0, 1) + e.substr(2));
        return out;
    }
};

TEST_F(MimeMessage, HeaderValues)
{
    // A folded line continues after one blank. A comment in brackets is cut out but the blanks on
    // both sides stay, hence the two after Joe. A lone closing bracket is dropped, while brackets
    // inside quotes are text.
    const struct {
        const char *message;
        // The type keeps its semicolon when parameters follow. A parameter without "=" is reported
        // with its own name as the value, as for format.
        Events expected;
    } cases[] = {
        {"Content-Type: text/plain; charset=utf-8\r\n\r\n",
         {"H Content-Type=text/plain;charset=utf-8", "T text/plain;", "P charset=utf-8"}},
        {"Content-Type: text/plain\r\n\r\n", {"H Content-Type=text/plain", "T text/plain"}},
        {"Subject: a\r\n  b\r\n\r\n", {"H Subject=a b"}},
        {"From: Joe (the boss) <joe@x.org>\r\n\r\n", {"H From=Joe  <joe@x.org>"}},
        {"Subject: a) b\r\n\r\n", {"H Subject=a b"}},
        {"Subject: \"q (x)\"\r\n\r\n", {"H Subject=q (x)"}},
        {"Content-Type: multipart/related; type=x\r\n\r\n",
         {"H Content-Type=multipart/related;type=x", "T multipart/related;", "P unknown=type=x"}},
        {"Content-Type: image/jpeg; name=a.jpg; format\r\n\r\n",
         {"H Content-Type=image/jpeg;name=a.jpg;format", "T image/jpeg;", "P name=a.jpg",
          "P format=format"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(headers(c.message), c.expected);
    }
}

TEST_F(MimeMessage, BlankBeforeTheColonIsASyntaxError)
{
    Recorder r;
    RFC822_DECODER *d = rfc822_open(&callbacks, &r);
    const std::string text = "Subject : x\r\n";
    // The result is the number of bytes accepted: the 7 letters of Subject and the blank make 8,
    // and the colon is where parsing stops.
    EXPECT_EQ(rfc822_parse(d, reinterpret_cast<const uint8_t *>(text.data()),
                           static_cast<uint32_t>(text.size())),
              8u);
    EXPECT_EQ(d->error, RFC822_SYNTAX_ERROR);
    // The decoder stays usable after the error: the next call clears it, and the rejected line
    // leaves no event behind.
    const std::string next = "A: 1\n\n";
    rfc822_parse(d, reinterpret_cast<const uint8_t *>(next.data()),
                 static_cast<uint32_t>(next.size()));
    EXPECT_EQ(d->error, RFC822_OK);
    rfc822_close(d);
    EXPECT_EQ(r.events, (Events{"O1", "H1 A=1", "E1", "C1"}));
}

TEST_F(MimeMessage, TransferEncodedBodies)
{
    // The line end after the base64 text is not part of the body: QUJD gives the three bytes ABC
    // and nothing more.
    EXPECT_EQ(decode("Content-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"),
              (Events{"O1", "H1 Content-Transfer-Encoding=base64", "E1", "B1 ABC", "C1"}));
    // An "=" at the end of a line joins it to the next, so the first body event has no line end,
    // while the real one after x is kept.
    EXPECT_EQ(decode("Content-Transfer-Encoding: quoted-printable\n\ncaf=E9 =\r\nx\n"),
              (Events{"O1", "H1 Content-Transfer-Encoding=quoted-printable", "E1", "B1 caf\xE9 ",
                      "B1 x\n", "C1"}));
    // Raw bodies arrive line by line with their line ends, and the last line is delivered even
    // without one.
    EXPECT_EQ(decode("\nraw line\nlast"), (Events{"O1", "E1", "B1 raw line\n", "B1 last", "C1"}));
}

TEST_F(MimeMessage, BoundaryOnATextTypeStaysRaw)
{
    // A boundary counts for multipart types alone; here the delimiter line is ordinary body text
    // and no second part opens.
    EXPECT_EQ(decode("Content-Type: text/plain; boundary=xx\n\n--xx\nbody\n"),
              (Events{"O1", "H1 Content-Type=text/plain;boundary=xx", "T1 text/plain;", "E1",
                      "B1 --xx\n", "B1 body\n", "C1"}));
}

TEST_F(MimeMessage, TwoPartsEachWithItsHeaders)
{
    // The text before the first delimiter and after the closing one belongs to no part and yields
    // no event. The outer part closes last, after both inner ones.
    const std::string message = "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n"
                                "preamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\none\r\n"
                                "--b1\r\nContent-Transfer-Encoding: base64\r\n\r\nQUJD\r\n"
                                "--b1--\r\nepilogue\r\n";
    const Events expected = {"O1",
                             "H1 Content-Type=multipart/mixed;boundary=b1",
                             "T1 multipart/mixed;",
                             "E1",
                             "O2",
                             "H2 Content-Type=text/plain",
                             "T2 text/plain",
                             "E2",
                             "B2 one\r\n",
                             "C2",
                             "O3",
                             "H3 Content-Transfer-Encoding=base64",
                             "E3",
                             "B3 ABC",
                             "C3",
                             "C1"};
    EXPECT_EQ(decode(message), expected);
    // Pieces this small cut header lines, delimiters and base64 groups in the middle; the events
    // must not depend on where the cuts fall.
    for (size_t piece : {1, 5, 13}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(decode(message, piece), expected);
    }
}

TEST_F(MimeMessage, FortyNestedMultipartsStopAtEightLevels)
{
    std::string message;
    // Each round opens one level deeper. The x after the number keeps one boundary from being the
    // start of another, as b1 would be of b10.
    for (int i = 0; i < 40; ++i)
        message += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) + "x\n\n--b" +
                   std::to_string(i) + "x\n";
    message += "\ndeep\n";
    const Events events = decode(message);
    int opened = 0, closed = 0;
    for (const std::string &e : events) {
        opened += e[0] == 'O';
        closed += e[0] == 'C';
        EXPECT_NE(e, "B10 deep\n");
    }
    // The message itself counts as one, plus one part for each permitted level. The text holds no
    // closing delimiter, yet what was opened must also be closed.
    EXPECT_EQ(opened, 1 + static_cast<int>(RFC822_MAX_NESTING));
    EXPECT_EQ(closed, opened);
}

TEST_F(MimeMessage, CommentDepthStaysInRange)
{
    // Opening and closing brackets must be counted alike at this depth: otherwise the x would show
    // up in the value, or the text behind the comment would be lost.
    EXPECT_EQ(
        headers("Subject: " + std::string(33, '(') + "x" + std::string(33, ')') + " after\n\n"),
        (Events{"H Subject=after"}));
}

TEST_F(MimeMessage, EncodedWordsAgreeWithPython)
{
    // A value must not contain a line break, since the Python script decodes its input line by
    // line and prints one result for each line.
    const std::vector<std::string> values = {
        "=?ISO-8859-1?Q?caf=E9?=",
        "=?iso-8859-1?q?caf=E9?= au lait",
        "=?UTF-8?B?w6l0w6k=?= =?UTF-8?Q?_d=C3=A9j=C3=A0?=",
        "plain text",
        "=?utf-8?b?5Lit5paH?=",
        "a =?ISO-8859-1?Q?b?=\t=?ISO-8859-1?Q?c?= d",
        "=?ISO-8859-7?Q?=E1=E2?=",
        "=?US-ASCII?Q?Keith_Moore?=",
    };
    std::string input, mine;
    for (const std::string &v : values) {
        input += v + "\n";
        uint32_t length = 0;
        // The result is allocated for the caller, who frees it, and its length is returned through
        // the second argument.
        char *decoded = rfc2047_decode_mime_header(v.c_str(), &length);
        mine += std::string(decoded, length) + "\n";
        std::free(decoded);
    }
    // The script writes encoded bytes to stdout's buffer, so the comparison is in UTF-8 whatever
    // the locale of the Python process.
    AZURN_ORACLE_OR_SKIP(oracle, "email.header",
                         "for line in open(sys.argv[1], encoding='utf-8').read().splitlines():\n"
                         "    h = email.header.make_header(email.header.decode_header(line))\n"
                         "    sys.stdout.buffer.write(str(h).encode() + b'\\n')\n",
                         input);
    EXPECT_EQ(mine, oracle);
}

TEST_F(MimeMessage, EncodedWordEdges)
{
    // Broken words are decoded as far as possible: a missing end still gives "open", and an
    // unknown encoding letter passes its text through. Text without a complete opening, such as
    // "=?x", stays as it is.
    const struct {
        const char *in, *out;
    } cases[] = {{"=?x", "=?x"},
                 {"=?utf-8?Q?open", "open"},
                 {"a=?b", "a=?b"},
                 {"=?UTF-8?X?raw?=", "raw"},
                 {"=?a?Q?x?= y", "x y"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.in);
        uint32_t length = 0;
        char *decoded = rfc2047_decode_mime_header(c.in, &length);
        EXPECT_EQ(std::string(decoded, length), c.out);
        std::free(decoded);
    }
}

std::string qp(const std::string &in, uint32_t size = 4096)
{
    // The buffer starts as zeros, and the return through c_str() cuts the result at the first zero
    // byte.
    std::string out(size, '\0');
    rfc822_encode_qp(reinterpret_cast<const uint8_t *>(in.data()), static_cast<uint32_t>(in.size()),
                     out.data(), size);
    return out.c_str();
}

TEST_F(MimeMessage, QuotedPrintableEncoding)
{
    // The output ends with a soft line break even when the input has no line end, so "a=b" becomes
    // "a=3Db" plus "=" and CR LF.
    EXPECT_EQ(qp("a=b"), "a=3Db=\r\n");
    EXPECT_EQ(qp(""), "=\r\n");
    EXPECT_EQ(qp("x\r\ny"), "x\r\ny=\r\n");
    EXPECT_EQ(qp("abc", 3), "");
    // The encoder keeps a margin free: "abc" with its soft break and terminator would take 7
    // bytes, yet with 9 just the soft break is written.
    EXPECT_EQ(qp("abc", 9), "=\r\n");
    // The return value counts input bytes taken. It is below 12 when the output is full, which
    // tells a caller where to continue.
    uint32_t consumed = rfc822_encode_qp(reinterpret_cast<const uint8_t *>("abcdefghijkl"), 12,
                                         std::string(16, 0).data(), 16);
    EXPECT_LT(consumed, 12u);
}

TEST_F(MimeMessage, QuotedPrintableRoundTripsThroughQuopri)
{
    std::string input;
    // The test for 7 comes first, so i = 77 gives a blank and not a line end. The other bytes
    // spread over the whole range: i = 1 gives 37, i = 8 gives 296 - 256 = 40.
    for (int i = 0; i < 300; ++i)
        input += static_cast<char>(i % 7 == 0 ? ' ' : i % 11 == 0 ? '\n' : (i * 37) % 256);
    // Adds the hard cases: blanks and a tab before a line end, a line too long for one output
    // line, and a literal "=".
    input += "trailing  \nend\t\n" + std::string(200, 'x') + "= \n";
    std::string clean; // the encoder takes CR out: compare without them
    for (char c : input)
        if (c != '\r')
            clean += c;
    const std::string encoded = qp(input, 8192);
    size_t start = 0;
    while (start < encoded.size()) {
        const size_t end = encoded.find("\r\n", start);
        ASSERT_NE(end, std::string::npos);
        // The length leaves out CR LF, so a line may have 75 characters at most, including the "="
        // of a soft break.
        EXPECT_LT(end - start, 76u);
        start = end + 2;
    }
    EXPECT_EQ(encoded.substr(encoded.size() - 3), "=\r\n");
    // Python gets the encoded text and returns the bytes as hex, which keeps control characters
    // intact on the way back. Its line ends are reduced to LF to match the input.
    AZURN_ORACLE_OR_SKIP(
        oracle, "quopri",
        "data = quopri.decodestring(open(sys.argv[1], 'rb').read())\n"
        "sys.stdout.buffer.write(data.replace(b'\\r\\n', b'\\n').hex().encode())\n",
        encoded);
    std::string hex;
    for (unsigned char c : clean) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[c >> 4];
        hex += digits[c & 15];
    }
    EXPECT_EQ(oracle, hex);
}

TEST_F(MimeMessage, Base64AgreesWithPython)
{
    std::string bytes;
    // The cast keeps the low 8 bits, the same as % 256 in the script below: i = 5 gives 265,
    // stored as 9.
    for (int i = 0; i < 100; ++i)
        bytes += static_cast<char>(i * 53);
    // 100 bytes make 34 groups, the last one padded, so 136 characters. The 4 extra bytes hold CR
    // LF, the terminator and one spare.
    std::string encoded(4 * 34 + 4, '\0');
    EXPECT_EQ(
        rfc822_encode_b64(reinterpret_cast<const uint8_t *>(bytes.data()), 100, encoded.data()),
        100u);
    encoded = encoded.c_str();
    EXPECT_EQ(encoded.substr(encoded.size() - 2), "\r\n");
    AZURN_ORACLE_OR_SKIP(
        oracle, "base64",
        "print(base64.b64encode(bytes((i * 53) % 256 for i in range(100))).decode())\n", "");
    EXPECT_EQ(encoded.substr(0, encoded.size() - 2) + "\n", oracle);
    uint8_t back[100];
    // Python's print adds a line end, which is cut off before decoding.
    EXPECT_EQ(b64decode(oracle.substr(0, oracle.size() - 1).c_str(), back), 100u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(back), 100), bytes);
    // Padding is optional for the decoder: two characters without it still give one byte.
    EXPECT_EQ(b64decode("QQ", back), 1u);
    EXPECT_EQ(b64decode("QUI=", back), 2u);
}

} // namespace
