// Run files on storage: the JSON header, its parsing when a run is validated, names and syncs.
#include <dirent.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <json-c/json.h>

#include <string>

#include "app_log.h"
#include "media_sync.h"
#include "nav_data_manager.h"
#include "ozl/ozl_board.h"
#include "volara_files.h"

namespace
{

// Gives the type texts used in the header. An unlisted value yields a text as well, never null,
// since the result goes straight into a JSON string.
const char *type_name(uint32_t type)
{
    switch (type) {
    case VOLARA_TYPE_INTEGER:
        return "integer";
    case VOLARA_TYPE_STRING:
        return "string";
    case VOLARA_TYPE_BOOLEAN:
        return "boolean";
    case VOLARA_TYPE_DOUBLE:
        return "double";
    case VOLARA_TYPE_FLOAT:
        return "float";
    default:
        return "unknown";
    }
}

void add_text(json_object *object, const char *key, const char *value)
{
    // The object takes over the new value, so releasing the root later frees the whole tree.
    json_object_object_add(object, key, json_object_new_string(value));
}

void add_int(json_object *object, const char *key, int32_t value)
{
    json_object_object_add(object, key, json_object_new_int(value));
}

// Builds the header tree; the caller owns the root and releases it with json_object_put. json-c
// prints keys in the order they were added, so the order of these calls is the order in the file.
json_object *header_object(const NAV_DATA_MANAGER_t *writer)
{
    const VOLARA_header_t &h = writer->header;
    json_object *root = json_object_new_object();
    add_text(root, "version", h.version);
    add_text(root, "date", h.date);
    add_int(root, "product_id", h.product_id);
    add_text(root, "serial_number", h.serial_number);
    add_text(root, "hardware_version", h.hardware_version);
    add_text(root, "software_version", h.software_version);
    add_text(root, "uuid", h.uuid);
    add_text(root, "controller_model", h.controller_model);
    add_text(root, "controller_application", h.controller_application);
    add_int(root, "product_style", h.product_style);
    add_int(root, "product_accessory", h.product_accessory);
    add_int(root, "run_origin", h.run_origin);
    json_object *details = json_object_new_array();
    // Descriptors are listed in table order with their sizes. parse_header adds these sizes up to
    // find the length of a record, so a reader needs nothing but the header.
    for (int i = 0; i < writer->descriptor_count; i++) {
        json_object *d = json_object_new_object();
        add_text(d, "name", writer->descriptors[i].name);
        add_text(d, "type", type_name(writer->descriptors[i].type));
        add_int(d, "size", static_cast<int32_t>(writer->descriptors[i].size));
        json_object_array_add(details, d);
    }
    json_object_object_add(root, "details_headers", details);
    return root;
}

// The header's length and the record size it describes; false (logged) when invalid.
bool parse_header(FILE *file, long *header_length, long *record_size)
{
    char head[VOLARA_HEADER_MAX];
    // A header whose NUL lies beyond this buffer counts as invalid, so a longer header would get
    // its run removed.
    size_t got = fread(head, 1, sizeof head, file);
    // Searches only the bytes really read; the rest of the buffer is not initialised.
    const char *nul = static_cast<const char *>(memchr(head, '\0', got));
    if (nul == nullptr || nul == head)
        return false;
    *header_length = nul - head;
    json_tokener *tokener = json_tokener_new();
    json_object *root = json_tokener_parse_ex(tokener, head, static_cast<int>(*header_length));
    json_tokener_error parse_error = json_tokener_get_error(tokener);
    json_tokener_free(tokener);
    bool valid = false;
    // This and the elements below are borrowed from the root, so only the root is released at the
    // end.
    json_object *details = nullptr;
    if (root == nullptr || parse_error != json_tokener_success) {
        APP_LOG(VOLARA, 1, "parsing json header error: %x", static_cast<unsigned>(parse_error));
    } else if (!json_object_is_type(root, json_type_object)) {
        APP_LOG(VOLARA, 1, "parsing json header 'hdr' not a json_object");
    } else if (!json_object_object_get_ex(root, "details_headers", &details)) {
        APP_LOG(VOLARA, 1, "parsing json header no 'details_headers'");
    } else if (!json_object_is_type(details, json_type_array)) {
        APP_LOG(VOLARA, 1, "parsing json header 'details_headers' not an array");
    } else {
        valid = true;
        *record_size = 0;
        // Adds up the sizes of all fields: fields of 4, 4 and 8 bytes make a 16-byte record. The
        // loop ends at the first element that is missing or has no size.
        size_t count = json_object_array_length(details);
        for (size_t i = 0; i < count && valid; i++) {
            json_object *element = json_object_array_get_idx(details, i);
            json_object *size = nullptr;
            if (element == nullptr) {
                APP_LOG(VOLARA, 1, "parsing json header can't get field=%d ret=%x",
                        static_cast<int>(i), 0);
                valid = false;
            } else if (!json_object_object_get_ex(element, "size", &size)) {
                APP_LOG(VOLARA, 1, "parsing json header can't get field=%d size ret=%x",
                        static_cast<int>(i), 0);
                valid = false;
            } else {
                *record_size += json_object_get_int(size);
            }
        }
        // judge divides by this size, so an empty array or a total of zero makes the header
        // invalid.
        valid = valid && *record_size > 0;
    }
    if (root != nullptr)
        json_object_put(root);
    return valid;
}

enum class Verdict { keep, remove };

// Keeps a run with at least two full records of which one is later than 1000 ms. A read or seek
// error leads to removal, like an invalid header.
Verdict judge(FILE *file, long file_size)
{
    long header_length = 0;
    long record_size = 0;
    if (!parse_header(file, &header_length, &record_size)) {
        APP_LOG(VOLARA, 1, "invalid header");
        return Verdict::remove;
    }
    // The 1 is the NUL after the header. Whole division ignores a record cut off at the end: with
    // a 100-byte header and 83-byte records, a file of 300 bytes gives 199 / 83 = 2.
    long count = (file_size - header_length - 1) / record_size;
    if (count < 2) {
        APP_LOG(VOLARA, 1, "not enough data in pud: %d", static_cast<int>(count));
        return Verdict::remove;
    }
    // Declared outside the loop so that the last time read is still there for the log line: times
    // 0, 400 and 1000 report 1000 ms.
    uint32_t elapsed = 0;
    for (long i = 0; i < count; i++) {
        long offset = header_length + 1 + i * record_size;
        if (fseek(file, offset, SEEK_SET) != 0) {
            APP_LOG(VOLARA, 1, "can't seek to offset %ld in pud of size %ld", offset, file_size);
            return Verdict::remove;
        }
        if (fread(&elapsed, 1, sizeof elapsed, file) != sizeof elapsed) {
            APP_LOG(VOLARA, 1, "can't read diff time: %m");
            return Verdict::remove;
        }
        // One late record is enough, so a long run is decided without reading to its end. Exactly
        // 1000 ms does not pass.
        if (elapsed > 1000) {
            APP_LOG(VOLARA, 3, "pud valid");
            return Verdict::keep;
        }
    }
    APP_LOG(VOLARA, 1, "pud too short: %d ms", static_cast<int>(elapsed));
    return Verdict::remove;
}

bool ends_with(const std::string &text, const char *suffix)
{
    // The length is compared first; with a text shorter than the suffix, the unsigned subtraction
    // would wrap around.
    size_t n = strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

} // namespace

// Needs run_file open and placed at its start, as the records are expected right behind the NUL. A
// failed sync is only logged and does not change the result.
int VOLARA_Write_Header(NAV_DATA_MANAGER_t *writer)
{
    json_object *root = header_object(writer);
    // The text belongs to the root, which therefore is released only after the write.
    const char *text = json_object_to_json_string(root);
    size_t expected = strlen(text);
    size_t written = fwrite(text, 1, expected, writer->run_file);
    int result = 0;
    // The NUL is written only after the complete text; either one failing gives the header error.
    if (written != expected || fputc('\0', writer->run_file) == EOF) {
        APP_LOG(VOLARA, 1, "write header error: (%d/%d bytes) errno=%m", static_cast<int>(written),
                static_cast<int>(expected));
        result = NAV_DATA_MANAGER_ERR_HEADER;
    } else {
        VOLARA_Sync(writer->run_file, writer->run_path);
    }
    json_object_put(root);
    return result;
}

// Flushing hands the stream's buffer to the system and fsync brings it to storage, so the order
// matters. The folder is synced too because a new, renamed or removed name is stored there, not in
// the file.
void VOLARA_Sync(FILE *file, const char *path)
{
    if (file != nullptr) {
        if (fflush(file) != 0)
            APP_LOG(VOLARA, 1, "fflush error:%m");
        else if (fsync(fileno(file)) != 0)
            APP_LOG(VOLARA, 1, "fsync error:%m");
    }
    if (path != nullptr && MEDIA_Sync_Folder(ozl::board_path(path).c_str()) != 0)
        APP_LOG(VOLARA, 1, "fsync directory error:%m");
}

// The folder must end with a slash, as entry names are appended to it directly.
int VOLARA_Validate_Folder(const char *folder)
{
    DIR *dir = opendir(ozl::board_path(folder).c_str());
    if (dir == nullptr)
        return -1;
    // Runs over all entries, "." and ".." included; VOLARA_Validate_Run passes over names without
    // the temporary suffix. A file renamed during the scan and listed again under its new name is
    // skipped the same way.
    while (const dirent *entry = readdir(dir)) {
        std::string path = std::string(folder) + entry->d_name;
        VOLARA_Validate_Run(path.c_str());
    }
    closedir(dir);
    // The appended "." makes the folder itself the parent of the path. One sync at the end covers
    // all the renames and removals.
    VOLARA_Sync(nullptr, (std::string(folder) + ".").c_str());
    return 0;
}

extern "C" {

// Returns a copy because the printed text dies with the root; the caller frees it with free().
char *VOLARA_Header_Text(NAV_DATA_MANAGER_t *writer)
{
    if (writer == nullptr)
        return nullptr;
    json_object *root = header_object(writer);
    char *text = strdup(json_object_to_json_string(root));
    json_object_put(root);
    return text;
}

int VOLARA_Run_File_Name(const char *folder, uint16_t product_id, const char *date,
                         const char *uuid, char *out)
{
    // snprintf returns the length the full name would have, so a cut name shows as a value over
    // the limit. The buffer must hold VOLARA_RUN_PATH_MAX + 1 bytes.
    int n = snprintf(out, VOLARA_RUN_PATH_MAX + 1, "%s%04x_%s_%.6s%s%s", folder, product_id, date,
                     uuid, ".pud", VOLARA_TEMP_SUFFIX);
    return n > 0 && n <= VOLARA_RUN_PATH_MAX ? 0 : -1;
}

// Finishes one temporary run: a good one loses its suffix, another is deleted. Both count as
// success, and -1 is returned only when the rename fails.
int VOLARA_Validate_Run(const char *path)
{
    std::string board_path(path);
    if (!ends_with(board_path, VOLARA_TEMP_SUFFIX))
        return 0;
    std::string file_path = ozl::board_path(board_path);
    FILE *file = fopen(file_path.c_str(), "rb");
    struct stat info {
    };
    // Removal is the starting verdict, so a file that cannot be opened or examined, or is not a
    // regular one, ends there without being judged.
    Verdict verdict = Verdict::remove;
    if (file != nullptr && fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode))
        verdict = judge(file, static_cast<long>(info.st_size));
    if (file != nullptr)
        fclose(file);
    if (verdict == Verdict::keep) {
        // Only the suffix goes: "x.pud.temp" becomes "x.pud". The new name marks the run as
        // complete, and a later scan leaves it alone.
        std::string kept = file_path.substr(0, file_path.size() - strlen(VOLARA_TEMP_SUFFIX));
        return rename(file_path.c_str(), kept.c_str()) == 0 ? 0 : -1;
    }
    APP_LOG(VOLARA, 1, "removing invalid volara file '%s'", path);
    unlink(file_path.c_str());
    return 0;
}

} // extern "C"
