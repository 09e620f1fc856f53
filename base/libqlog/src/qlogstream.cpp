#include "qlog/qlogstream.h"

#include "qlog/qlog.h"

#include <mutex>

namespace
{

struct qlog_cookie stderr_cookie = {"stderr"};

// Gathers text up to the end of a line (or a full record) and logs it as one error record.
class LineBuffer : public std::streambuf
{
  public:
    ~LineBuffer() override { flush(); }

  protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        std::lock_guard<std::mutex> guard(lock_);
        put(traits_type::to_char_type(c));
        return c;
    }

    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (std::streamsize i = 0; i < n; i++)
            put(s[i]);
        return n;
    }

    // The error stream syncs after every insertion: a record still waits for its line end.
    int sync() override { return 0; }

  private:
    void put(char c)
    {
        if (c == '\n') {
            flush();
            return;
        }
        line_[length_++] = c;
        if (length_ == QLOG_TEXT_MAX)
            flush();
    }

    void flush()
    {
        if (length_ == 0)
            return;
        qlog_log(3, &stderr_cookie, "%.*s", static_cast<int>(length_), line_);
        length_ = 0;
    }

    std::mutex lock_;
    char line_[QLOG_TEXT_MAX];
    size_t length_ = 0;
};

LineBuffer cerr_buffer;

} // namespace

namespace qlog
{
std::streambuf *QlogstreamCerr = &cerr_buffer;
} // namespace qlog
