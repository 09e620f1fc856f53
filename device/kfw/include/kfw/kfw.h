/* The KFW reader: opens a file or an in-memory buffer, lists its sections, reads, inflates and
 * verifies them. Up to 8 files open at once, process-wide, one thread at a time. */
#ifndef KFW_KFW_H
#define KFW_KFW_H

#include <stddef.h>
#include <stdint.h>

#include "kfw/kfw_format.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
    KFW_ERR_IO = -1,      /* input/output, or the call does not fit the mode */
    KFW_ERR_BUSY = -2,    /* no free descriptor */
    KFW_ERR_HEADER = -3,  /* bad magic or header sizes */
    KFW_ERR_INDEX = -5,   /* bad index or descriptor not open */
    KFW_ERR_SECTION = -6, /* no such section */
    KFW_ERR_NOMEM = -7,   /* allocation, NULL buffer, inflate buffer too small */
    KFW_ERR_CORRUPT = -8, /* CRC mismatch, corrupt compressed data, invalid file */
};

#define KFW_MAX_OPEN 8

/* Reader state of one open file. */
struct kfw_section {
    uint8_t header[KFW_SECTION_HEADER_SIZE];
    uint64_t data_offset;
};

struct kfw_descriptor {
    uint8_t header[KFW_HEADER_SIZE];
    int section_count; /* -1 until counted */
    struct kfw_section *sections;
    int fd; /* -1 for a buffer */
    const uint8_t *buffer;
    size_t length;
};

/* The descriptor index, or -1 (cannot open or read 56 bytes), -2, -3 (a header the checker
 * refuses: magic, header size 56..4096, section header size 20..512, multiples of 4). */
int kfw_open_file(const char *path);
/* As kfw_open_file on a buffer that must outlive the descriptor; -1 for NULL or < 56 bytes. */
int kfw_open_buffer(const void *buffer, size_t length);
/* The close result (0 for a buffer), or -5. */
int kfw_close(int index);

/* Copies min(size, 56) header bytes; the count, or -5. */
int kfw_get_header(int index, void *out, size_t size);
/* The number of sections whose header and data lie inside the file; -5, -7. */
int kfw_get_section_count(int index);
/* Copies min(size, 20) bytes of the section header; the count, or -5, -6. */
int kfw_get_section_header(int index, int section, void *out, size_t size);
/* Copies up to size stored bytes from offset into the section's data, never past the section;
 * the count, -1 when nothing is left, -5, -6, -7 (NULL buffer). */
int kfw_get_section_data_raw(int index, int section, void *buffer, size_t size, uint32_t offset);
/* The section's data, inflated when compressed: the length, -1, -5, -6, -7 (buffer smaller
 * than the uncompressed size, zlib out of memory), -8 (corrupt stream, or one that does not
 * inflate to exactly the uncompressed size), or another zlib code. */
int kfw_get_section_data(int index, int section, void *buffer, size_t size);
/* 0 when the stored data matches its CRC, -8 otherwise; -1, -5, -6, -7. */
int kfw_check_section(int index, int section);
/* 0 for a valid file (the checker's rules, against the real file size); -8 for an invalid
 * file; -1 for a read error; -5, -7. */
int kfw_check(int index);

/* Buffer mode: the data's address, 0. File mode: NULL, -1. */
int kfw_get_section_data_raw_pointer(int index, int section, const void **pointer);
/* File mode: the descriptor and the data offset, 0. Buffer mode: -1 in both, -1. */
int kfw_get_section_data_raw_file_descriptor(int index, int section, int *fd, int64_t *offset);
/* The first section at or after first whose type is type (-1: any); -6 when none. */
int kfw_get_next_section(int index, int first, int32_t type);
/* File mode: positions the file at the section's data, 0. Buffer mode: -1. */
int kfw_seek(int index, int section);
/* The file descriptor (-1 for a buffer), or -5. */
int kfw_getfd(int index);
/* Resets a descriptor's run-time fields. */
void InitKFWdescriptor(struct kfw_descriptor *descriptor);

#ifdef __cplusplus
}
#endif

#endif
