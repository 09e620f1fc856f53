// The folder-listing document through the stack's XML parser: a state stack driven by a
// transition table, and the attributes of each element.
#include <strings.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "azurn_assert.h"
#include "azurn_log.h"
#include "blm_obex_folder_listing.h"
#include "ketl/ketl_charset.h"
#include "ketl/ketl_utf8.h"

namespace
{

const uint32_t code_xml = 1, code_listing = 2, code_parent = 3, code_folder = 4, code_file = 5,
               code_unknown = 0x8000, code_pi = 0x1000, code_closing = 0x2000;

// The document state is what an empty stack means. It is never pushed, and no row of the table
// names it as its next state.
enum ListingState : uint32_t {
    st_document,
    st_declaration,
    st_listing,
    st_parent,
    st_folder,
    st_file
};

const uint8_t encoding_utf8 = 2;
const uint8_t encoding_shift_jis = 5;
const uint32_t no_state = 0xFFFFFFFF; // the row pops

BLM_OBEX_XML_CONTEXT *context(XML_PARSER *p)
{
    return static_cast<BLM_OBEX_XML_CONTEXT *>(p->userData);
}

// Matches without regard to case and takes both spellings of the listing element. An unknown name
// still yields an event, but no row has it, so tag_seen refuses the document.
uint32_t element_code(const char *name)
{
    static const struct {
        const char *name;
        uint32_t code;
    } names[] = {{"xml", code_xml},
                 {"folder-listing", code_listing},
                 {"folder_listing", code_listing},
                 {"parent-folder", code_parent},
                 {"folder", code_folder},
                 {"file", code_file}};
    for (const auto &n : names)
        if (strcasecmp(name, n.name) == 0)
            return n.code;
    return code_unknown;
}

// The texts a folder and a file share, emptied, in the context's buffers.
template <typename Record> void point_texts(BLM_OBEX_XML_CONTEXT *c, Record *r)
{
    // One set of buffers serves both record kinds. This works because the table opens no folder or
    // file inside another, so only one record is being filled at a time. A callback must copy the
    // texts it wants to keep, as the next record empties them.
    c->name[0] = c->group[0] = c->owner[0] = c->language[0] = 0;
    r->name = c->name;
    r->group = c->group;
    r->owner = c->owner;
    r->language = c->language;
}

// The record is cleared first and its text pointers set afterwards; the other way round the
// clearing would wipe the pointers.
int start_folder(BLM_OBEX_XML_CONTEXT *c)
{
    BLM_OBEX_XML_InitFolderObject(&c->folder);
    point_texts(c, &c->folder);
    return 0;
}

int start_file(BLM_OBEX_XML_CONTEXT *c)
{
    BLM_OBEX_XML_InitFileObject(&c->file);
    point_texts(c, &c->file);
    // Only files have a type, so point_texts does not cover it and it is emptied here, or the type
    // of the file before would remain.
    c->type[0] = 0;
    c->file.type = c->type;
    return 0;
}

// Without a callback the folder is skipped and the parse goes on. Otherwise the callback's result
// goes back through tag_seen to the XML parser.
int folder_found(BLM_OBEX_XML_CONTEXT *c)
{
    if (c->folderCb == nullptr) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "BLM_OBEX_XML_tagSeen : no folderFound callback");
        return 0;
    }
    return c->folderCb(&c->folder, c->user, c->depth, BLM_OBEX_XML_FOLDER_KIND);
}

int file_found(BLM_OBEX_XML_CONTEXT *c)
{
    if (c->fileCb == nullptr) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "BLM_OBEX_XML_tagSeen : no fileFound callback");
        return 0;
    }
    return c->fileCb(&c->file, c->user, c->depth, BLM_OBEX_XML_FILE_KIND);
}

// The handlers here never clear this flag again, so it holds for the rest of the document.
int mark_parent(BLM_OBEX_XML_CONTEXT *c)
{
    c->parentFolder = 1;
    return 0;
}

// A row applies when both state and event are equal, with no masking of flags, so "/>" and a named
// closing tag need a row each. The action runs before the stack changes.
struct Transition {
    uint32_t state, event;
    int (*action)(BLM_OBEX_XML_CONTEXT *);
    uint32_t next; // no_state: pop
};

// For a declaration and a listing with one file ended by "/>", the events run as follows: 0x1001
// pushes the declaration and 0x1000 pops it, 2 pushes the listing, 5 clears the file record and
// pushes the file, 0x2000 reports the file and pops it, and 0x2002 pops the listing.
const Transition transitions[] = {
    {st_document, code_pi | code_xml, nullptr, st_declaration},
    {st_declaration, code_pi, nullptr, no_state},
    {st_document, code_listing, nullptr, st_listing},
    {st_listing, code_closing, nullptr, no_state},
    {st_listing, code_closing | code_listing, nullptr, no_state},
    {st_listing, code_parent, mark_parent, st_parent},
    {st_parent, code_closing, nullptr, no_state},
    {st_listing, code_folder, start_folder, st_folder},
    {st_folder, code_closing, folder_found, no_state},
    {st_folder, code_closing | code_folder, folder_found, no_state},
    {st_listing, code_file, start_file, st_file},
    {st_file, code_closing, file_found, no_state},
    {st_file, code_closing | code_file, file_found, no_state},
};

uint32_t top(const BLM_OBEX_XML_CONTEXT *c)
{
    return c->depth == 0 ? st_document : c->states[c->depth - 1];
}

// Finds the row for the current state and the event, runs its action and then pushes or pops.
// Returns 0 to go on, the action's own result when that is not 0, and 1 for an event the state
// does not allow, so an element in the wrong place is an error and not skipped.
int tag_seen(XML_PARSER *p, uint32_t event)
{
    // The ">" of an ordinary opening tag arrives as event 0 and changes nothing.
    if (event == 0)
        return 0;
    BLM_OBEX_XML_CONTEXT *c = context(p);
    const uint32_t state = top(c);
    for (const Transition &t : transitions) {
        if (t.state != state || t.event != event)
            continue;
        if (t.next == no_state) {
            // No row pops from the document state, so this cannot happen with the present table;
            // it keeps the depth from wrapping below zero if such a row is added.
            if (c->depth == 0) {
                OZL_LOG(BT_OBEXXML, SUP_LOG_INFO,
                        "BLM_OBEX_XML_tagSeen : ERROR!!! state stack underflow\n");
                return 1;
            }
            const int r = t.action != nullptr ? t.action(c) : 0;
            // The action has already run, so a callback sees the depth with its own element
            // counted: 2 for a file directly in the listing. The pop happens even when the
            // callback asks to stop.
            --c->depth;
            return r;
        }
        // The present table reaches depth 2 at most, a listing and one child. The check keeps the
        // write to states[] in bounds should rows that nest deeper be added.
        if (c->depth == BLM_OBEX_XML_MAX_DEPTH) {
            OZL_LOG(BT_OBEXXML, SUP_LOG_INFO,
                    "BLM_OBEX_XML_tagSeen : ERROR!!! state stack overflow\n");
            return 1;
        }
        const int r = t.action != nullptr ? t.action(c) : 0;
        // A failed action leaves the stack as it was, so the element does not count as open.
        if (r == 0)
            c->states[c->depth++] = t.next;
        return r;
    }
    OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "BLM_OBEX_XML_tagSeen : error Default case tag ");
    return 1;
}

int listing_on_element(XML_PARSER *p, const char *name)
{
    return tag_seen(p, element_code(name) | (p->closing ? code_closing : 0u) |
                           (p->processingInstruction ? code_pi : 0u));
}

int listing_on_tag_end(XML_PARSER *p)
{
    if (p->closing)
        return tag_seen(p, code_closing);
    // A declaration ends with "?>", so its end is sent only when the character before was '?'.
    return tag_seen(p, p->processingInstruction && p->previous == '?' ? code_pi : 0u);
}

// Folder and file data come from attributes alone, so text between tags is accepted and dropped.
int listing_on_text(XML_PARSER *, const char *)
{
    return 0;
}

// The value in the document's encoding, as UTF-8 (cut to the buffer).
void convert(const BLM_OBEX_XML_CONTEXT *c, const char *value, char *out)
{
    const KETL_CHARSET_PARSER parser = c->encoding == encoding_utf8 ? KETL_Charset_ParseUTF8
                                       : c->encoding == encoding_shift_jis
                                           ? KETL_Charset_ParseShiftJIS
                                           : nullptr;
    // The context carries a partly read character from one byte to the next, so it must live
    // across the whole loop. A step that yields no output yet gives n <= 0 and is passed over.
    KETL_CHARSET_CONTEXT ctx{};
    size_t length = 0;
    for (const char *v = value; *v != 0; ++v) {
        uint8_t bytes[4];
        const int16_t n = KETL_Charset_ParseAny(static_cast<uint8_t>(*v), bytes, &ctx, parser,
                                                KETL_Charset_PassThrough);
        if (n <= 0)
            continue;
        // A converted character is stored whole or not at all, with one byte kept for the closing
        // zero. With 254 bytes stored, a three-byte character would reach 257, over the limit of
        // 255, so the text ends at 254.
        if (length + static_cast<size_t>(n) > BLM_OBEX_XML_TEXT_SIZE - 1)
            break;
        std::memcpy(out + length, bytes, static_cast<size_t>(n));
        length += static_cast<size_t>(n);
    }
    out[length] = 0;
}

uint32_t to_utf8(uint32_t code_point, uint8_t *out)
{
    return KETL_CHARSET_Utf8ConvertUnicodeToUtf8(code_point, out);
}

// A decimal size from the peer: clamped to the 32-bit range instead of wrapping.
int64_t size_value(const char *text)
{
    // strtoll stops at its own limits on overflow, so even a 20-digit number ends at INT32_MAX:
    // 3000000000 also becomes 2147483647. Text without a leading number gives 0.
    const long long v = std::strtoll(text, nullptr, 10);
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v;
}

// The buffer must hold BLM_OBEX_XML_TEXT_SIZE bytes. A shorter value is copied with its zero; a
// longer one fills the buffer and has its last byte replaced by the zero.
bool copy_text(char *buffer, const char *value, const char *fn, const char *what)
{
    if (buffer == nullptr) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s : ERROR: %s tab NULL", fn, what);
        return false;
    }
    const size_t n = std::strlen(value); // converted values are cut to the buffer already
    std::memcpy(buffer, value, n < BLM_OBEX_XML_TEXT_SIZE ? n + 1 : BLM_OBEX_XML_TEXT_SIZE);
    buffer[BLM_OBEX_XML_TEXT_SIZE - 1] = 0;
    return true;
}

// The attributes folders and files share; -1 when the name is none of them.
template <typename Record>
int record_attribute(Record *r, const char *name, const char *value, const char *fn)
{
    if (strcasecmp(name, "name") == 0) {
        if (r->name == nullptr) {
            OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "%s :ERROR: name tab NULL", fn);
            return 1;
        }
        // Only the name goes through xml_parser_parseHtml, with to_utf8 encoding the code points
        // it finds; the other texts are stored as converted.
        xml_parser_parseHtml(r->name, value, BLM_OBEX_XML_TEXT_SIZE, to_utf8);
        return 0;
    }
    if (strcasecmp(name, "size") == 0) {
        r->size = size_value(value);
        return 0;
    }
    // The arrays of targets and names are read by the same index, so their order must agree. The
    // same holds for the permissions below.
    BLM_OBEX_DATE *dates[] = {&r->modified, &r->created, &r->accessed};
    const char *date_names[] = {"modified", "created", "accessed"};
    for (int i = 0; i < 3; ++i)
        if (strcasecmp(name, date_names[i]) == 0) {
            // The converter's result is not passed on, so a malformed date does not stop the
            // listing. A malformed permission does, since its code is returned below.
            BLM_OBEX_FOLDER_LISTING_DateConverter(value, dates[i]);
            return 0;
        }
    uint32_t *perms[] = {&r->userPerm, &r->groupPerm, &r->otherPerm};
    const char *perm_names[] = {"user-perm", "group-perm", "other-perm"};
    for (int i = 0; i < 3; ++i)
        if (strcasecmp(name, perm_names[i]) == 0)
            return static_cast<int>(BLM_OBEX_FOLDER_LISTING_PermConverter(value, perms[i]));
    if (strcasecmp(name, "group") == 0)
        return copy_text(r->group, value, fn, "group") ? 0 : 1;
    if (strcasecmp(name, "owner") == 0)
        return copy_text(r->owner, value, fn, "owner") ? 0 : 1;
    if (strcasecmp(name, "xml:lang") == 0)
        return copy_text(r->language, value, fn, "xmlLang") ? 0 : 1;
    // Negative keeps "not one of mine" apart from 0 for handled and the positive error codes. Both
    // callers log it and go on.
    return -1;
}

// The attribute does not say which element it belongs to; the top of the state stack does. This
// needs the element's event to have pushed its state before its attributes arrive.
int listing_on_attribute(XML_PARSER *p, const char *name, const char *raw)
{
    if (raw == nullptr) {
        OZL_LOG(BT_OBEXXML, SUP_LOG_WARN, "%s : XML attribute '%s' without value",
                "BLM_OBEX_XML_AttributeSeen", name);
        return 0;
    }
    BLM_OBEX_XML_CONTEXT *c = context(p);
    char value[BLM_OBEX_XML_TEXT_SIZE];
    convert(c, raw, value);
    switch (top(c)) {
    // convert() reads the encoding chosen here, so it applies from the next attribute on. An
    // unknown name leaves the setting as it was.
    case st_declaration:
        if (strcasecmp(name, "encoding") == 0) {
            // Known names matched over their own length, never past the value's end.
            if (strncasecmp(value, "unicode", 7) == 0 || strncasecmp(value, "utf-8", 5) == 0)
                c->encoding = encoding_utf8;
            else if (strncasecmp(value, "SHIFT_JIS", 9) == 0)
                c->encoding = encoding_shift_jis;
            else
                OZL_LOG(BT_OBEXXML, SUP_LOG_INFO,
                        "BLM_OBEX_XML_XmlAttributeSeen : Not handled encoding");
        }
        return 0;
    case st_listing:
        if (strcasecmp(name, "version") == 0)
            return 0;
        // The listing element takes only "version" and refuses everything else, unlike folders and
        // files, where an unknown attribute is just logged.
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO,
                "BLM_OBEX_XML_folderListingAttributeSeen : Default state case");
        return 1;
    case st_parent:
        return 0;
    case st_folder: {
        const int r = record_attribute(&c->folder, name, value, "BLM_OBEX_XML_folderAttributeSeen");
        if (r >= 0)
            return r;
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO,
                "BLM_OBEX_XML_folderAttributeSeen : Default state case, attribute not handled "
                "by the parser");
        return 0;
    }
    case st_file: {
        // The type is tried first because record_attribute does not know it and would report it as
        // unhandled.
        if (strcasecmp(name, "type") == 0)
            return copy_text(c->file.type, value, "BLM_OBEX_XML_fileAttributeSeen", "type") ? 0 : 1;
        const int r = record_attribute(&c->file, name, value, "BLM_OBEX_XML_fileAttributeSeen");
        if (r >= 0)
            return r;
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO,
                "BLM_OBEX_XML_fileAttributeSeen : Default state case, attribute not handled by "
                "the xmlparser");
        return 0;
    }
    // Reached in the document state, when an attribute arrives with no element open.
    default:
        OZL_LOG(BT_OBEXXML, SUP_LOG_INFO, "BLM_OBEX_XML_attributeSeen : Default state case");
        return 1;
    }
}

} // namespace

extern "C" {

// The result is 0 even when no parser could be made, so the caller has to test *parser for null
// before feeding it.
uint32_t BLM_OBEX_XML_InitParser(XML_PARSER **parser, BLM_OBEX_FOLDER_CB folderCb,
                                 BLM_OBEX_FILE_CB fileCb, void *user)
{
    *parser = xml_parser_new(sizeof(BLM_OBEX_XML_CONTEXT));
    if (!AZURN_CHECK(*parser != nullptr, "*parser!=NULL"))
        return 0;
    BLM_OBEX_XML_CONTEXT *c = context(*parser);
    // Zeros mean an empty stack, no declared encoding and no parent folder, which is the state a
    // new document needs. The callbacks and user pointer are stored afterwards so that they
    // survive the clearing.
    std::memset(c, 0, sizeof *c);
    (*parser)->elementName = listing_on_element;
    (*parser)->tagEnd = listing_on_tag_end;
    (*parser)->attribute = listing_on_attribute;
    (*parser)->text = listing_on_text;
    c->folderCb = folderCb;
    c->fileCb = fileCb;
    c->user = user;
    return 0;
}

// The context lies in the parser's own user area, so neither it nor a record handed out from it
// may be used after this. The caller's user pointer is not touched here.
uint32_t BLM_OBEX_XML_DestroyParser(XML_PARSER *parser)
{
    xml_parser_destroy(parser);
    return 0;
}

} // extern "C"
