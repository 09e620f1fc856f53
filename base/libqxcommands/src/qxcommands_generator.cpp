/* One generator per command of commands.def. */
#include "qxcommands/qxcommands.h"
#include "wire.h"

// Turns each argument into a write statement, so the bytes follow the order in commands.def.
// QX_U8(a) QX_STR(b) becomes w.write<uint8_t>(a); w.write<const char *>(b);
#define QX_WRITE_A(type, n)                                                                        \
    w.write<type>(n);                                                                              \
    QX_WRITE_B
#define QX_WRITE_B(type, n)                                                                        \
    w.write<type>(n);                                                                              \
    QX_WRITE_A
#define QX_WRITE_A_END
#define QX_WRITE_B_END

extern "C" {

#define QXCMD(name, project, command, args)                                                        \
    eQXCOMMANDS_ERROR QXCOMMANDS_Generator_Generate##name(                                         \
        uint8_t *qx_buffer, int32_t qx_size, int32_t *qx_length QX_SEQ(QX_GEN_PARAM, args))        \
    {                                                                                              \
        qxcommands::Writer w(qx_buffer, qx_size, qx_length);                                       \
        w.write<uint8_t>(project);                                                                 \
        w.write<uint8_t>(command);                                                                 \
        QX_SEQ(QX_WRITE, args)                                                                     \
        return w.finish();                                                                         \
    }
#include "qxcommands/commands.def"
#undef QXCMD

} // extern "C"
