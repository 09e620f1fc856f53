/* Folder-listing objects of OBEX folder browsing: the XML document turned into folder and file
 * records handed to two callbacks, the converters of its dates and permissions, and lookups in
 * a listing built by the caller. */
#pragma once

#include <stdint.h>

#include "xml_parser.h"

#define BLM_OBEX_XML_TEXT_SIZE 256u
#define BLM_OBEX_XML_MAX_DEPTH 11u
/* The last argument of the folder and file callbacks. */
#define BLM_OBEX_XML_FOLDER_KIND 5u
#define BLM_OBEX_XML_FILE_KIND 6u

/* Results of the converters and record operations. */
#define BLM_OBEX_XML_OK 0u
#define BLM_OBEX_XML_NULL_RECORD 2u
#define BLM_OBEX_XML_BAD_LENGTH 3u
#define BLM_OBEX_XML_BAD_FIELD 4u

extern "C" {
/* time: second bits 0-5, minute 6-11, hour 12-16; date: day bits 0-4, month 5-8, year 9-21. */
typedef struct BLM_OBEX_DATE {
    uint32_t time;
    uint32_t date;
    uint32_t utc;
} BLM_OBEX_DATE;

/* Permission bits. */
#define BLM_OBEX_PERM_READ 0x1u
#define BLM_OBEX_PERM_WRITE 0x2u
#define BLM_OBEX_PERM_DELETE 0x4u

typedef struct BLM_OBEX_FOLDER_OBJECT {
    struct BLM_OBEX_FOLDER_OBJECT *next;
    char *name;
    int64_t size;
    BLM_OBEX_DATE modified, created, accessed;
    uint32_t userPerm, groupPerm, otherPerm;
    char *group, *owner, *language;
} BLM_OBEX_FOLDER_OBJECT;

typedef struct BLM_OBEX_FILE_OBJECT {
    struct BLM_OBEX_FILE_OBJECT *next;
    char *name;
    int64_t size;
    char *type;
    BLM_OBEX_DATE modified, created, accessed;
    uint32_t userPerm, groupPerm, otherPerm;
    char *group, *owner, *language;
} BLM_OBEX_FILE_OBJECT;

typedef struct BLM_OBEX_FOLDER_LISTING_OBJECT {
    void *reserved;
    BLM_OBEX_FOLDER_OBJECT *folders;
    BLM_OBEX_FILE_OBJECT *files;
} BLM_OBEX_FOLDER_LISTING_OBJECT;

/* Called when a folder or file element ends; the record and its texts live during the call.
 * Non-zero stops the parse with that result. */
typedef int (*BLM_OBEX_FOLDER_CB)(BLM_OBEX_FOLDER_OBJECT *folder, void *user, uint32_t depth,
                                  uint32_t kind);
typedef int (*BLM_OBEX_FILE_CB)(BLM_OBEX_FILE_OBJECT *file, void *user, uint32_t depth,
                                uint32_t kind);

/* The parser's context, in the XML parser's user area. */
typedef struct BLM_OBEX_XML_CONTEXT {
    uint32_t depth;
    uint32_t states[BLM_OBEX_XML_MAX_DEPTH];
    uint8_t parentFolder;
    uint8_t encoding; /* 0 none declared, 2 UTF-8, 5 Shift-JIS */
    BLM_OBEX_FOLDER_CB folderCb;
    BLM_OBEX_FILE_CB fileCb;
    void *user;
    BLM_OBEX_FOLDER_OBJECT folder;
    BLM_OBEX_FILE_OBJECT file;
    char name[BLM_OBEX_XML_TEXT_SIZE];
    char type[BLM_OBEX_XML_TEXT_SIZE];
    char group[BLM_OBEX_XML_TEXT_SIZE];
    char owner[BLM_OBEX_XML_TEXT_SIZE];
    char language[BLM_OBEX_XML_TEXT_SIZE];
} BLM_OBEX_XML_CONTEXT;

/* An XML parser with the four handlers installed; feed it with xml_parser_process. 0. */
uint32_t BLM_OBEX_XML_InitParser(XML_PARSER **parser, BLM_OBEX_FOLDER_CB folderCb,
                                 BLM_OBEX_FILE_CB fileCb, void *user);
uint32_t BLM_OBEX_XML_DestroyParser(XML_PARSER *parser);
uint32_t BLM_OBEX_XML_InitFolderObject(BLM_OBEX_FOLDER_OBJECT *folder);
uint32_t BLM_OBEX_XML_InitFileObject(BLM_OBEX_FILE_OBJECT *file);

/* "YYYYMMDDTHHMMSS" with an optional "Z", or without the "T". */
uint32_t BLM_OBEX_FOLDER_LISTING_DateConverter(const char *text, BLM_OBEX_DATE *date);
/* Up to three of R, W, D in any case, each once. */
uint32_t BLM_OBEX_FOLDER_LISTING_PermConverter(const char *text, uint32_t *perm);
/* Bytes to copy the record's texts with their zeros; 1 (size 0) for no record or no name. */
uint32_t BLM_OBEX_FOLDER_LISTING_CalculateFolderAdditionalSize(const BLM_OBEX_FOLDER_OBJECT *f,
                                                               uint16_t *size);
uint32_t BLM_OBEX_FOLDER_LISTING_CalculateFileAdditionalSize(const BLM_OBEX_FILE_OBJECT *f,
                                                             uint16_t *size);
/* 1 when a record of exactly that name is on the listing's chain. */
uint32_t BLM_OBEX_FindFolderInFolderListingObject(const BLM_OBEX_FOLDER_LISTING_OBJECT *listing,
                                                  const char *name);
uint32_t BLM_OBEX_FindFileInFolderListingObject(const BLM_OBEX_FOLDER_LISTING_OBJECT *listing,
                                                const char *name);
}
