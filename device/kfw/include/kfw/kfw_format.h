/* The KFW firmware file: a 56-byte header, then typed sections, each a section header, its
 * stored data (a zlib stream when an uncompressed size is given) and padding to 4 bytes. All
 * words are unsigned 32-bit little-endian. */
#ifndef KFW_FORMAT_H
#define KFW_FORMAT_H

#define KFW_MAGIC "KFW!"
#define KFW_HEADER_SIZE 56
#define KFW_SECTION_HEADER_SIZE 20

/* Header word offsets. */
#define KFW_HDR_FORMAT 4
#define KFW_HDR_HEADER_SIZE 8
#define KFW_HDR_SECTION_HEADER_SIZE 12
#define KFW_HDR_FILE_CRC 32
#define KFW_HDR_VERSION 36 /* major, minor, patch, fourth word */
#define KFW_HDR_FILE_SIZE 52

/* Section header word offsets. */
#define KFW_SEC_TYPE 0
#define KFW_SEC_SIZE 4
#define KFW_SEC_CRC 8
#define KFW_SEC_UNCOMPRESSED 16

/* The first section of this type ends the range the file CRC covers. */
#define KFW_TYPE_CRC_END 13
/* From this format version on, the file CRC is checked. */
#define KFW_FORMAT_FILE_CRC 13

#endif
