/* MIME types by file extension and by enum; the first matching row wins. */
#pragma once

#include <stdint.h>

typedef struct BLM_MIME_TYPE {
    const char *type;
    const char *extension;
    uint32_t mime;
} BLM_MIME_TYPE;

#define BLM_MIME_OCTET_STREAM 5u /* "application/octet-stream", the type of any bytes */
#define BLM_MIME_END 46u

extern "C" {
/* 70 rows, then the end row {null, null, BLM_MIME_END}. */
extern const BLM_MIME_TYPE cBLMMIMEtypesTable[];
extern const char cBLMMYMEtypeBin[];
extern const char cBLMMYMEtypeTextHtml[];
extern const char cBLMMYMEtypeTextPlain[];

/* "application/octet-stream" when the name has no known extension. */
const char *BLM_MT_FindMimeTypeStr_Ext(const char *fileName);
/* BLM_MIME_OCTET_STREAM when the type is not known. */
uint32_t BLM_MT_FindMimeTypeEnum(const char *typeText);
/* Null when no row has that enum. */
const char *BLM_MT_FindMimeTypeStr_Enum(uint32_t mimeEnum);
}
