/* Little-endian argument reading and writing over one command. */
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <bit>
#include <type_traits>

#include "qxcommands/qxcommands.h"

namespace qxcommands
{

/* Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. */
bool valid_utf8(const uint8_t *text, size_t length);

/* Least encoded size of an argument: its width, or the NUL of a text. */
template <typename T> constexpr size_t min_size()
{
    if constexpr (std::is_same_v<T, const char *>)
        return 1;
    else
        return sizeof(T);
}

/* The unsigned integer of a value's width. */
template <size_t N> struct BitsOf;
template <> struct BitsOf<1> {
    using type = uint8_t;
};
template <> struct BitsOf<2> {
    using type = uint16_t;
};
template <> struct BitsOf<4> {
    using type = uint32_t;
};
template <> struct BitsOf<8> {
    using type = uint64_t;
};
template <typename T> using Bits = typename BitsOf<sizeof(T)>::type;

/* Reads arguments in order; the first failure sticks in error and later reads give 0. */
class Reader
{
  public:
    Reader(const uint8_t *data, size_t length) : data_(data), length_(length) {}

    template <typename T> T read()
    {
        if constexpr (std::is_same_v<T, const char *>) {
            return text();
        } else {
            if (error != QXCOMMANDS_OK || length_ - pos_ < sizeof(T)) {
                fail(QXCOMMANDS_ERROR_LENGTH);
                return T{};
            }
            Bits<T> bits = 0;
            for (size_t i = 0; i < sizeof(T); i++)
                bits =
                    static_cast<Bits<T>>(bits | static_cast<Bits<T>>(data_[pos_ + i]) << (8 * i));
            pos_ += sizeof(T);
            return std::bit_cast<T>(bits);
        }
    }

    const char *text()
    {
        if (error != QXCOMMANDS_OK)
            return "";
        const void *end = memchr(data_ + pos_, '\0', length_ - pos_);
        if (end == nullptr) {
            fail(QXCOMMANDS_ERROR_TEXT);
            return "";
        }
        size_t n = static_cast<const uint8_t *>(end) - (data_ + pos_);
        if (!valid_utf8(data_ + pos_, n)) {
            fail(QXCOMMANDS_ERROR_TEXT);
            return "";
        }
        const char *text = reinterpret_cast<const char *>(data_ + pos_);
        pos_ += n + 1;
        return text;
    }

    /* The error, or a length error when bytes are left over. */
    eQXCOMMANDS_ERROR finish() const
    {
        if (error == QXCOMMANDS_OK && pos_ != length_)
            return QXCOMMANDS_ERROR_LENGTH;
        return error;
    }

    eQXCOMMANDS_ERROR error = QXCOMMANDS_OK;

  private:
    void fail(eQXCOMMANDS_ERROR e)
    {
        if (error == QXCOMMANDS_OK)
            error = e;
    }

    const uint8_t *data_;
    size_t length_;
    size_t pos_ = 0;
};

/* Writes arguments in order; nothing is cut: a command that does not fit is refused. */
class Writer
{
  public:
    Writer(uint8_t *buffer, int32_t size, int32_t *length)
        : buffer_(buffer), size_(size > 0 ? static_cast<size_t>(size) : 0), length_(length)
    {
        if (buffer == nullptr || length == nullptr)
            error_ = QXCOMMANDS_ERROR_NULL;
    }

    template <typename T> void write(T value)
    {
        if constexpr (std::is_same_v<T, const char *>) {
            if (value == nullptr)
                fail(QXCOMMANDS_ERROR_NULL);
            else
                put(value, strlen(value) + 1);
        } else {
            auto bits = std::bit_cast<Bits<T>>(value);
            uint8_t bytes[sizeof(T)];
            for (size_t i = 0; i < sizeof(T); i++)
                bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
            put(bytes, sizeof(T));
        }
    }

    eQXCOMMANDS_ERROR finish()
    {
        if (error_ == QXCOMMANDS_OK)
            *length_ = static_cast<int32_t>(pos_);
        return error_;
    }

  private:
    void put(const void *bytes, size_t n)
    {
        if (error_ != QXCOMMANDS_OK)
            return;
        if (size_ - pos_ < n) {
            fail(QXCOMMANDS_ERROR_NO_SPACE);
            return;
        }
        memcpy(buffer_ + pos_, bytes, n);
        pos_ += n;
    }
    void fail(eQXCOMMANDS_ERROR e)
    {
        if (error_ == QXCOMMANDS_OK)
            error_ = e;
    }

    uint8_t *buffer_;
    size_t size_;
    int32_t *length_;
    size_t pos_ = 0;
    eQXCOMMANDS_ERROR error_ = QXCOMMANDS_OK;
};

} // namespace qxcommands
