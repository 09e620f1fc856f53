/* The decoder: a table {project, command, least length, handler} built from commands.def. */
#include <array>
#include <new>
#include <tuple>

#include "qxcommands/qxcommands.h"
#include "wire.h"

// Holds one callback and one custom pointer for each command in commands.def. A null callback
// means that the command is checked and then ignored.
struct QXCOMMANDS_Decoder_t {
#define QXCMD(name, project, command, args)                                                        \
    QXCOMMANDS_Decoder_##name##Callback_t name##_cb;                                               \
    void *name##_custom;
#include "qxcommands/commands.def"
#undef QXCMD
};

namespace
{

using qxcommands::Reader;
using Handler = eQXCOMMANDS_ERROR (*)(const QXCOMMANDS_Decoder_t *, Reader &);

/* Each handler reads every argument in order (a braced list keeps the order), and calls the
 * callback only when the whole command was valid. */
#define QX_READ_A(type, n) r.read<type>(), QX_READ_B
// Two macros take turns because a macro is not expanded again within its own expansion. For
// QX_U8(a) QX_U16(b) the result is "r.read<uint8_t>(), r.read<uint16_t>(),"; the last name left
// over is pasted with _END and vanishes. The trailing comma is allowed in a braced list.
#define QX_READ_B(type, n) r.read<type>(), QX_READ_A
#define QX_READ_A_END
#define QX_READ_B_END
// The values are read before validity is known, so they may be used only after finish() returns
// OK. A command without arguments gives an empty tuple, and its callback receives just the custom
// pointer.
#define QXCMD(name, project, command, args)                                                        \
    eQXCOMMANDS_ERROR decode_##name(const QXCOMMANDS_Decoder_t *d, Reader &r)                      \
    {                                                                                              \
        auto values = std::tuple{QX_SEQ(QX_READ, args)};                                           \
        eQXCOMMANDS_ERROR e = r.finish();                                                          \
        if (e == QXCOMMANDS_OK && d->name##_cb != nullptr)                                         \
            std::apply([d](auto... v) { d->name##_cb(v..., d->name##_custom); }, values);          \
        return e;                                                                                  \
    }
#include "qxcommands/commands.def"
#undef QXCMD

struct Entry {
    uint8_t project;
    uint8_t command;
    // Counts the whole command, the two id bytes included.
    uint8_t min_length;
    Handler handler;
};

// Each argument adds one "+ size" term after the 2 in the table below; without arguments the sum
// stays 2.
#define QX_MIN_A(type, n) +qxcommands::min_size<type>() QX_MIN_B
#define QX_MIN_B(type, n) +qxcommands::min_size<type>() QX_MIN_A
#define QX_MIN_A_END
#define QX_MIN_B_END
// Entries stand in the order of commands.def, and the lookup by index depends on that order.
constexpr Entry kCommands[] = {
#define QXCMD(name, project, command, args)                                                        \
    {project, command, static_cast<uint8_t>(2 QX_SEQ(QX_MIN, args)), decode_##name},
#include "qxcommands/commands.def"
#undef QXCMD
};

// One more than the highest id, because project ids index the ranges directly and slot 0 goes
// unused. A new project needs this raised, or building the ranges fails to compile.
constexpr int kProjectCount = 4; /* ids 1 to 3 */

struct Range {
    int first;
    int count;
};

/* Where each project's commands start in the table; they follow each other from 1. */
constexpr std::array<Range, kProjectCount> ranges()
{
    // Zeroed counts matter: a project without commands keeps count 0, so the decoder rejects every
    // command id for it.
    std::array<Range, kProjectCount> r{};
    for (int i = 0; i < static_cast<int>(std::size(kCommands)); i++) {
        Range &p = r[kCommands[i].project];
        // Only the first entry of a project sets its start. If project 1 fills indexes 0 to 2,
        // project 2 starts at 3.
        if (p.count == 0)
            p.first = i;
        p.count++;
    }
    return r;
}
constexpr std::array<Range, kProjectCount> kRanges = ranges();

// Proves at compile time what DecodeCommand's index arithmetic assumes: entry first + c belongs to
// project p and has number c + 1. A gap, a duplicate, a swap or commands of two projects mixed
// together stops the build.
constexpr bool numbered_in_order()
{
    for (int p = 1; p < kProjectCount; p++)
        for (int c = 0; c < kRanges[p].count; c++)
            if (kCommands[kRanges[p].first + c].command != c + 1 ||
                kCommands[kRanges[p].first + c].project != p)
                return false;
    return true;
}
static_assert(numbered_in_order(), "commands.def: each project numbered from 1, in order");

} // namespace

extern "C" {

QXCOMMANDS_Decoder_t *QXCOMMANDS_Decoder_NewDecoder(eQXCOMMANDS_ERROR *error)
{
    // The nothrow form turns a failed allocation into a null result instead of an exception
    // leaving a C function. The braces set all callbacks to null.
    auto *decoder = new (std::nothrow) QXCOMMANDS_Decoder_t{};
    if (error != nullptr)
        *error = decoder != nullptr ? QXCOMMANDS_OK : QXCOMMANDS_ERROR;
    return decoder;
}

void QXCOMMANDS_Decoder_DeleteDecoder(QXCOMMANDS_Decoder_t **decoder)
{
    if (decoder == nullptr)
        return;
    delete *decoder;
    *decoder = nullptr;
}

eQXCOMMANDS_ERROR QXCOMMANDS_Decoder_DecodeCommand(QXCOMMANDS_Decoder_t *decoder,
                                                   const uint8_t *data, int32_t length)
{
    if (decoder == nullptr || data == nullptr)
        return QXCOMMANDS_ERROR_NULL;
    // Must come before the ids are read; it also turns away zero and negative lengths.
    if (length < 2)
        return QXCOMMANDS_ERROR_UNKNOWN;
    uint8_t project = data[0], command = data[1];
    if (project == 0 || project >= kProjectCount || command == 0 ||
        command > kRanges[project].count)
        return QXCOMMANDS_ERROR_UNKNOWN;
    // Command ids start at 1, hence the minus 1: for a project starting at index 3, command 2 is
    // entry 3 + 2 - 1 = 4.
    const Entry &entry = kCommands[kRanges[project].first + command - 1];
    // Only rough bounds; a length between them is left to the handler, whose result is returned.
    if (length < entry.min_length || length > QXCOMMANDS_MAX_SIZE)
        return QXCOMMANDS_ERROR_LENGTH;
    // The reader sees the arguments alone. The length is at least 2 here, so the subtraction can't
    // wrap.
    Reader reader(data + 2, static_cast<size_t>(length) - 2);
    return entry.handler(decoder, reader);
}

// A second call replaces both callback and custom pointer, and a null callback unregisters.
// Nothing is locked, so callers must not set callbacks while another thread decodes with the same
// decoder.
#define QXCMD(name, project, command, args)                                                        \
    eQXCOMMANDS_ERROR QXCOMMANDS_Decoder_Set##name##Cb(                                            \
        QXCOMMANDS_Decoder_t *decoder, QXCOMMANDS_Decoder_##name##Callback_t callback,             \
        void *custom)                                                                              \
    {                                                                                              \
        if (decoder == nullptr)                                                                    \
            return QXCOMMANDS_ERROR_NULL;                                                          \
        decoder->name##_cb = callback;                                                             \
        decoder->name##_custom = custom;                                                           \
        return QXCOMMANDS_OK;                                                                      \
    }
#include "qxcommands/commands.def"
#undef QXCMD

} // extern "C"
