/*
 * Builds a tree from the parser's callbacks and offers search, text collection and release over
 * it. An opening tag adds a node and makes it the current one, a closing tag goes back to the
 * parent, and words become child nodes of their own. Siblings and attributes are kept as rings, so
 * the last one is reached from the first without a walk. A document is accepted when the parse
 * ends back at the artificial root; otherwise the partial tree is freed.
 */
#include "xml_tree.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "ozl/ozl_assert.h"
#include "xml_parser.h"

namespace
{

// Small pieces are enough, since the parser keeps an unfinished word or tag between calls.
const size_t file_piece = 31;

// Lives in the parser's zeroed user area, so both pointers are null until the first tag. After
// that, root stays fixed while current follows the open element.
struct Builder {
    XML_NODE *root;
    XML_NODE *current;
};

Builder *builder(XML_PARSER *p)
{
    return static_cast<Builder *>(p->userData);
}

XML_NODE *new_node(uint32_t kind, const char *text)
{
    const size_t n = std::strlen(text);
    // Node and text share one block. The text needs n + 1 bytes, so the node type itself has to
    // provide the byte for the terminator.
    auto *node = static_cast<XML_NODE *>(xml_malloc(sizeof(XML_NODE) + n));
    OZL_ASSERT(node != nullptr);
    // A node alone is a ring of one, the state that add_child expects of a new child.
    node->next = node->prev = node;
    node->parent = nullptr;
    node->attributes = nullptr;
    node->firstChild = nullptr;
    node->kind = kind;
    std::memcpy(node->text, text, n + 1);
    return node;
}

void add_child(XML_NODE *parent, XML_NODE *child)
{
    child->parent = parent;
    XML_NODE *first = parent->firstChild;
    if (first == nullptr) {
        parent->firstChild = child;
        return;
    }
    // The last sibling is first->prev. It has to be read here and in the link below before the
    // final line replaces it with the child.
    child->prev = first->prev;
    child->next = first;
    first->prev->next = child;
    first->prev = child;
}

int on_element(XML_PARSER *p, const char *name)
{
    Builder *b = builder(p);
    // The root is made at the first tag and named with an asterisk. It lets a document hold
    // several top-level elements.
    if (b->current == nullptr)
        b->root = b->current = new_node(XML_NODE_ELEMENT, "*");
    if (!p->closing) {
        XML_NODE *element = new_node(XML_NODE_ELEMENT, name);
        add_child(b->current, element);
        b->current = element;
        return 0;
    }
    // A closing tag must name the open element, ignoring case. The root has no parent and cannot
    // be closed. The non-zero result ends the parse, and the document is refused.
    if (strcasecmp(name, b->current->text) != 0 || b->current->parent == nullptr)
        return 1;
    b->current = b->current->parent;
    return 0;
}

int on_tag_end(XML_PARSER *p)
{
    Builder *b = builder(p);
    // Handles elements that close themselves. For a separate closing tag the flag is already 0
    // again here, so the element is not left twice.
    if (p->closing && b->current != nullptr && b->current->parent != nullptr)
        b->current = b->current->parent;
    return 0;
}

int on_attribute(XML_PARSER *p, const char *name, const char *value)
{
    Builder *b = builder(p);
    if (b->current == nullptr)
        return 0;
    if (value == nullptr)
        value = "1";
    const size_t n = std::strlen(name), v = std::strlen(value);
    // Name and value share one block, each with its own zero: id and 1 are stored as id, zero, 1,
    // zero. The value is found at the length of the name plus one.
    auto *a = static_cast<XML_ATTRIBUTE *>(xml_malloc(sizeof(XML_ATTRIBUTE) + n + v + 1));
    OZL_ASSERT(a != nullptr);
    std::memcpy(a->data, name, n + 1);
    std::memcpy(a->data + n + 1, value, v + 1);
    // A reference, so the first attribute can be stored in the node through it. Later ones go in
    // before the head, which is the end of the ring, and keep document order.
    XML_ATTRIBUTE *&head = b->current->attributes;
    if (head == nullptr) {
        a->next = a->prev = a;
        head = a;
    } else {
        a->prev = head->prev;
        a->next = head;
        head->prev->next = a;
        head->prev = a;
    }
    return 0;
}

int on_text(XML_PARSER *p, const char *text)
{
    Builder *b = builder(p);
    // Text delivered before any tag has no element to belong to and stops the parse.
    if (b->current == nullptr)
        return 1;
    add_child(b->current, new_node(XML_NODE_TEXT, text));
    return 0;
}

XML_PARSER *tree_parser()
{
    XML_PARSER *p = xml_parser_new(sizeof(Builder));
    p->elementName = on_element;
    p->tagEnd = on_tag_end;
    p->attribute = on_attribute;
    p->text = on_text;
    return p;
}

// The root when every element was closed, else null (the tree freed); the parser freed.
XML_NODE *finish(XML_PARSER *p, int result)
{
    // The builder lies inside the parser's block, so it is copied out before that block is freed.
    Builder b = *builder(p);
    xml_parser_destroy(p);
    // With an element still open, current is below the root. Without any tag both are null, and
    // destroying a null tree does nothing.
    if (result == 0 && b.current != nullptr && b.current == b.root)
        return b.root;
    xml_tree_destroy(b.root);
    return nullptr;
}

// The next node in document order; null at the root, or when the walk climbs back to stop.
XML_NODE *advance(XML_NODE *n, const XML_NODE *stop)
{
    if (n->firstChild != nullptr)
        return n->firstChild;
    while (n->parent != nullptr) {
        // In a ring the last sibling points back to the first child, which is the sign to climb.
        // After a climb the parent's own next sibling is tried.
        if (n->next != n->parent->firstChild)
            return n->next;
        n = n->parent;
        // Checked after the climb, so the walk ends when the subtree of stop is done and does not
        // go on to its siblings.
        if (n == stop)
            return nullptr;
    }
    return nullptr;
}

void destroy_attributes(XML_ATTRIBUTE *head)
{
    if (head == nullptr)
        return;
    XML_ATTRIBUTE *a = head;
    do {
        // Read before the block is freed. The head is freed first, and after that its pointer is
        // just compared.
        XML_ATTRIBUTE *next = a->next;
        xml_free(a);
        a = next;
    } while (a != head);
}

} // namespace

extern "C" {

XML_NODE *xml_tree_load_from_string(const char *text)
{
    XML_PARSER *p = tree_parser();
    // A null text counts as a failed parse, so finish still frees the parser.
    const int result = text != nullptr ? xml_parser_process(p, text) : 1;
    return finish(p, result);
}

XML_NODE *xml_tree_load_from_file(const char *path)
{
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return nullptr;
    XML_PARSER *p = tree_parser();
    char piece[file_piece + 1];
    size_t n;
    int result = 0;
    while (result == 0 && (n = std::fread(piece, 1, file_piece, f)) > 0) {
        piece[n] = 0;
        result = xml_parser_process(p, piece);
    }
    std::fclose(f);
    return finish(p, result);
}

// Frees the node with its children, attributes and all its siblings, as they share the ring. The
// parent's link is not cleared, so pass the root. The recursion goes as deep as the tree.
void xml_tree_destroy(XML_NODE *node)
{
    if (node == nullptr)
        return;
    XML_NODE *n = node;
    do {
        XML_NODE *next = n->next;
        xml_tree_destroy(n->firstChild);
        destroy_attributes(n->attributes);
        xml_free(n);
        n = next;
    } while (n != node);
}

XML_NODE *xml_tree_find(XML_NODE *start, const char *name)
{
    if (start == nullptr || name == nullptr)
        return nullptr;
    // The start node is not compared, and the search goes on past its subtree to the end of the
    // document. Passing the last match therefore finds the next one. Words are compared too, not
    // just element names.
    for (XML_NODE *n = advance(start, nullptr); n != nullptr; n = advance(n, nullptr))
        if (strcasecmp(n->text, name) == 0)
            return n;
    return nullptr;
}

size_t xml_tree_as_string(XML_NODE *node, char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0)
        return 0;
    size_t written = 0;
    buffer[0] = 0;
    for (XML_NODE *n = node; n != nullptr; n = advance(n, node)) {
        if (n->kind != XML_NODE_TEXT)
            continue;
        // Stops unless there is room for at least one character, the space and the terminator.
        if (written + 2 >= size)
            break;
        size_t len = std::strlen(n->text);
        // A word that does not fit is cut. With size 10, first and its space take 6, which leaves
        // 10 - 6 - 2 = 2 characters of word, so the buffer ends as "first wo ".
        if (len > size - written - 2)
            len = size - written - 2;
        std::memcpy(buffer + written, n->text, len);
        written += len;
        buffer[written++] = ' ';
        buffer[written] = 0;
    }
    return written;
}

} // extern "C"
