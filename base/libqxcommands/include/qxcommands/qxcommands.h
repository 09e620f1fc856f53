/* The command codec: a command is [project u8][command u8][arguments], at most
 * QXCOMMANDS_MAX_SIZE bytes (commands.def lists them all). The decoder calls the callback
 * registered for the command on the calling thread, with the arguments in protocol order and
 * then the custom data; a generator writes one command into the caller's area. */
#ifndef QXCOMMANDS_QXCOMMANDS_H
#define QXCOMMANDS_QXCOMMANDS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QXCOMMANDS_MAX_SIZE 18

typedef enum {
    QXCOMMANDS_OK = 0,
    QXCOMMANDS_ERROR = -1,          /* allocation */
    QXCOMMANDS_ERROR_NULL = -2,     /* null decoder, area, length or text */
    QXCOMMANDS_ERROR_UNKNOWN = -3,  /* shorter than the two ids, id 0 or unknown */
    QXCOMMANDS_ERROR_LENGTH = -4,   /* length other than the command's arguments */
    QXCOMMANDS_ERROR_TEXT = -5,     /* text without its NUL or not valid UTF-8 */
    QXCOMMANDS_ERROR_NO_SPACE = -6, /* the command does not fit the area; never cut */
} eQXCOMMANDS_ERROR;

const char *QXCOMMANDS_Error_ToString(eQXCOMMANDS_ERROR error);

typedef struct QXCOMMANDS_Decoder_t QXCOMMANDS_Decoder_t;

/* error may be null. */
QXCOMMANDS_Decoder_t *QXCOMMANDS_Decoder_NewDecoder(eQXCOMMANDS_ERROR *error);
/* Frees and clears the handle; null accepted. */
void QXCOMMANDS_Decoder_DeleteDecoder(QXCOMMANDS_Decoder_t **decoder);
/* Nothing runs unless the whole command is valid; a command without callback is consumed. */
eQXCOMMANDS_ERROR QXCOMMANDS_Decoder_DecodeCommand(QXCOMMANDS_Decoder_t *decoder,
                                                   const uint8_t *data, int32_t length);

/* commands.def's arguments are a sequence of (type, name) pairs; QX_SEQ(F, args) applies the
 * pair of macros F_A / F_B (each ending by naming the other) to every pair in order. */
#define QX_U8(n) (uint8_t, n)
#define QX_I8(n) (int8_t, n)
#define QX_U16(n) (uint16_t, n)
#define QX_I16(n) (int16_t, n)
#define QX_U32(n) (uint32_t, n)
#define QX_ENUM(n) (int32_t, n)
#define QX_F32(n) (float, n)
#define QX_F64(n) (double, n)
#define QX_STR(n) (const char *, n)
#define QX_EXPAND(...) __VA_ARGS__
#define QX_SEQ(F, args) QX_SEQ_1(F##_A QX_EXPAND args)
#define QX_SEQ_1(...) QX_SEQ_2(__VA_ARGS__)
#define QX_SEQ_2(...) QX_SEQ_3(__VA_ARGS__)
#define QX_SEQ_3(...) __VA_ARGS__##_END

/* Callback parameters: "type name," each. */
#define QX_CB_PARAM_A(type, n) type n, QX_CB_PARAM_B
#define QX_CB_PARAM_B(type, n) type n, QX_CB_PARAM_A
#define QX_CB_PARAM_A_END
#define QX_CB_PARAM_B_END
/* Generator parameters: ", type name" each. */
#define QX_GEN_PARAM_A(type, n) , type n QX_GEN_PARAM_B
#define QX_GEN_PARAM_B(type, n) , type n QX_GEN_PARAM_A
#define QX_GEN_PARAM_A_END
#define QX_GEN_PARAM_B_END

/* Callbacks: the command's arguments (texts valid during the call only), then custom data. */
#define QXCMD(name, project, command, args)                                                        \
    typedef void (*QXCOMMANDS_Decoder_##name##Callback_t)(QX_SEQ(QX_CB_PARAM, args) void *custom); \
    eQXCOMMANDS_ERROR QXCOMMANDS_Decoder_Set##name##Cb(                                            \
        QXCOMMANDS_Decoder_t *decoder, QXCOMMANDS_Decoder_##name##Callback_t callback,             \
        void *custom);
#include "qxcommands/commands.def"
#undef QXCMD

/* Generators: the command into qx_buffer (qx_size bytes), its length into *qx_length. */
#define QXCMD(name, project, command, args)                                                        \
    eQXCOMMANDS_ERROR QXCOMMANDS_Generator_Generate##name(                                         \
        uint8_t *qx_buffer, int32_t qx_size, int32_t *qx_length QX_SEQ(QX_GEN_PARAM, args));
#include "qxcommands/commands.def"
#undef QXCMD

#ifdef __cplusplus
}
#endif

#endif
