/*
 * Maps file names to MIME type texts, and type texts to numbers and back, by linear search through
 * one table. The first matching row wins, so row order decides wherever an extension, type or
 * number occurs more than once. The texts returned are constants that the caller must not free.
 */
#include "blm_mime.h"

#include <string.h>
#include <strings.h>

extern "C" {

const char cBLMMYMEtypeBin[] = "application/octet-stream";
const char cBLMMYMEtypeTextHtml[] = "text/html";
const char cBLMMYMEtypeTextPlain[] = "text/plain";

// Several rows may share a number, and an extension may occur under several types: "mp4" finds
// application/mp4 before audio/mp4, and "mpg" finds audio/mpeg before video/mpeg. Insert new rows
// with this in mind. The last row carries both a null type and BLM_MIME_END, because the searches
// stop on different fields.
const BLM_MIME_TYPE cBLMMIMEtypesTable[] = {
    {"application/atom+xml", "atom", 0},
    {"application/iges", "iges", 1},
    {"application/javascript", "js", 2},
    {"application/dxf", "dxf", 3},
    {"application/mp4", "mp4", 4},
    {"application/iges", "igs", 1},
    {cBLMMYMEtypeBin, "bin", BLM_MIME_OCTET_STREAM},
    {"application/msword", "doc", 6},
    {"application/pdf", "pdf", 7},
    {"application/postscript", "ai", 8},
    {"application/postscript", "eps", 8},
    {"application/postscript", "ps", 8},
    {"application/rtf", "rtf", 9},
    {"application/sgml", "sgml", 10},
    {"application/smil", "xml", 11},
    {"application/vnd.ms-excel", "xls", 12},
    {"application/vnd.ms-powerpoint", "ppt", 13},
    {"application/xml", "xml", 14},
    {"application/x-tar", "tar", 15},
    {"application/zip", "zip", 16},
    {"audio/basic", "au", 17},
    {"audio/basic", "snd", 17},
    {"audio/mpeg", "mpg", 18},
    {"audio/mpeg", "mp3", 18},
    {"audio/mp4", "mp4", 19},
    {"audio/x-aiff", "aif", 20},
    {"audio/x-aiff", "aiff", 20},
    {"audio/x-aiff", "aifc", 20},
    {"audio/x-wav", "wav", 21},
    {"image/gif", "gif", 22},
    {"image/jpeg", "jpg", 23},
    {"image/jpeg", "jpeg", 23},
    {"image/jpeg", "jpe", 23},
    {"image/png", "png", 24},
    {"image/tiff", "tiff", 25},
    {"image/tiff", "tif", 25},
    {"image/x-portable-bitmap", "pbm", 26},
    {"image/x-portable-graymap", "pgm", 27},
    {"image/x-portable-pixmap", "ppm", 28},
    {"multipart/x-zip", "zip", 29},
    {"multipart/x-gzip", "gz", 30},
    {"multipart/x-gzip", "gzip", 30},
    {"text/css", "css", 31},
    {"text/csv", "csv", 32},
    {cBLMMYMEtypeTextHtml, "htm", 33},
    {cBLMMYMEtypeTextHtml, "html", 33},
    {cBLMMYMEtypeTextPlain, "txt", 34},
    {cBLMMYMEtypeTextPlain, "g", 34},
    {cBLMMYMEtypeTextPlain, "h", 34},
    {cBLMMYMEtypeTextPlain, "c", 34},
    {cBLMMYMEtypeTextPlain, "cc", 34},
    {cBLMMYMEtypeTextPlain, "hh", 34},
    {cBLMMYMEtypeTextPlain, "m", 34},
    {cBLMMYMEtypeTextPlain, "f90", 34},
    {"text/vcard", "vcf", 39},
    {"text/vcard", "vcard", 39},
    {"text/x-vcard", "vcf", 39},
    {"text/richtext", "rtx", 35},
    {"text/rtf", "rtf", 36},
    {"text/tab-separated-value", "tsv", 37},
    {"text/xml", "xml", 38},
    {"text/directory", "dir", 40},
    {"video/h264", "h264", 41},
    {"video/dv", "dv", 42},
    {"video/mpeg", "mpeg", 43},
    {"video/mpeg", "mpg", 43},
    {"video/mpeg", "mpe", 43},
    {"video/quicktime", "qt", 44},
    {"video/quicktime", "mov", 44},
    {"video/msvideo", "avi", 45},
    {nullptr, nullptr, BLM_MIME_END},
};

const char *BLM_MT_FindMimeTypeStr_Ext(const char *fileName)
{
    if (fileName == nullptr)
        return cBLMMYMEtypeBin;
    // Only the first 1000 characters are looked at. The shortest name with an extension has three,
    // as in "a.b".
    const size_t length = strnlen(fileName, 1000);
    if (length < 3)
        return cBLMMYMEtypeBin;
    // A dot in the first or last position names no extension.
    const char *dot = nullptr;
    // Searches backwards for the last usable dot and stops at index 1, which also keeps the
    // unsigned index from wrapping below zero. "a.txt" finds the dot at 1 and yields text/plain;
    // ".txt" and "file." find none and yield the binary type.
    for (size_t i = length - 2; i >= 1 && dot == nullptr; --i)
        if (fileName[i] == '.')
            dot = fileName + i;
    if (dot == nullptr)
        return cBLMMYMEtypeBin;
    // The extensions in the table are all shorter than 10 characters, so the terminator is
    // compared too and the whole extension must match, in either case.
    for (const BLM_MIME_TYPE *row = cBLMMIMEtypesTable; row->type != nullptr; ++row)
        if (strncasecmp(dot + 1, row->extension, 10) == 0)
            return row->type;
    return cBLMMYMEtypeBin;
}

// The limit of 30 exceeds the longest type in the table, 29 characters, so the whole text must
// match: "TEXT/HTML" gives 33, but "text/html; charset=utf-8" gives the octet-stream number, as
// null and unknown texts do.
uint32_t BLM_MT_FindMimeTypeEnum(const char *typeText)
{
    if (typeText != nullptr)
        for (const BLM_MIME_TYPE *row = cBLMMIMEtypesTable; row->type != nullptr; ++row)
            if (strncasecmp(typeText, row->type, 30) == 0)
                return row->mime;
    return BLM_MIME_OCTET_STREAM;
}

// Gives the first row's type for the number, so 8 yields application/postscript. Unlike the other
// two searches it has no binary default: an unknown number, or BLM_MIME_END itself, gives null,
// which the caller must check.
const char *BLM_MT_FindMimeTypeStr_Enum(uint32_t mimeEnum)
{
    for (const BLM_MIME_TYPE *row = cBLMMIMEtypesTable; row->mime != BLM_MIME_END; ++row)
        if (row->mime == mimeEnum)
            return row->type;
    return nullptr;
}
}
