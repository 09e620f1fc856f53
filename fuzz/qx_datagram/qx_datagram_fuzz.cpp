// A datagram from the relay through the receiving side of the link, then every frame stored
// through the command decoder with every callback set.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>

#include "qxcommands/qxcommands.h"
#include "qxnetwork/qxnetwork.h"
#include "program_buffers.h"

namespace
{

using qxnetwork_testing::kInputs;
using qxnetwork_testing::kOutputs;

// Volatile, so the compiler must keep each addition, and with it the read of the byte added.
volatile uint32_t sink;

// The A and B macros name each other because a macro is not expanded again within its own
// expansion. A list such as (int, a)(float, b) becomes touch(a); touch(b); and leaves a bare
// QX_TOUCH_A, for which the empty _END forms exist.
#define QX_TOUCH_A(type, n)                                                                        \
    touch(n);                                                                                      \
    QX_TOUCH_B
#define QX_TOUCH_B(type, n)                                                                        \
    touch(n);                                                                                      \
    QX_TOUCH_A
#define QX_TOUCH_A_END
#define QX_TOUCH_B_END

// Plain overload for texts, preferred to the template when the argument is exactly a const char *;
// text must be non-null and terminated.
void touch(const char *text)
{
    while (*text != '\0')
        sink = sink + static_cast<uint8_t>(*text++);
}
// By its bytes: a decoded float or double need not fit an integer.
template <typename T> void touch(T value)
{
    unsigned char bytes[sizeof value];
    memcpy(bytes, &value, sizeof value);
    for (unsigned char byte : bytes)
        sink = sink + byte;
}

/* Every callback reads every argument, texts to their end. */
#define QX_CB_ARG_A(type, n) type n, QX_CB_ARG_B
// Each parameter ends with a comma, which the unnamed void * at the end of the lambda's list
// completes.
#define QX_CB_ARG_B(type, n) type n, QX_CB_ARG_A
#define QX_CB_ARG_A_END
#define QX_CB_ARG_B_END

QXCOMMANDS_Decoder_t *make_decoder()
{
    QXCOMMANDS_Decoder_t *d = QXCOMMANDS_Decoder_NewDecoder(nullptr);
// The lambdas capture nothing, so they convert to plain function pointers.
#define QXCMD(name, project, command, args)                                                        \
    QXCOMMANDS_Decoder_Set##name##Cb(                                                              \
        d, [](QX_SEQ(QX_CB_ARG, args) void *) { QX_SEQ(QX_TOUCH, args) }, nullptr);
#include "qxcommands/commands.def"
#undef QXCMD
    return d;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Decoder and link are built on the first input and kept; the manager below is new for each
    // one.
    static QXCOMMANDS_Decoder_t *decoder = make_decoder();
    static QXNETWORKAL_Manager_t *link = [] {
        QXNETWORKAL_Manager_t *l = QXNETWORKAL_Manager_New(nullptr);
        l->buffer_id_count = 32;
        return l;
    }();
    QXNETWORK_Manager_t *m =
        QXNETWORK_Manager_New(link, 2, kOutputs, 3, kInputs, -1, nullptr, nullptr, nullptr);
    QXNETWORK_Manager_ReceiveDatagram(m, data, size);
    uint8_t frame[512];
    int32_t length;
    // Each id is drained until the read gives something other than OK, so length is used only
    // after a successful read.
    for (int32_t id : {12, 11, 10})
        while (QXNETWORK_Manager_TryReadData(m, id, frame, sizeof(frame), &length) == QXNETWORK_OK)
            QXCOMMANDS_Decoder_DecodeCommand(decoder, frame, length);
    QXNETWORK_Manager_Delete(&m);
    return 0;
}
