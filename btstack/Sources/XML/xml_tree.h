/* A simple document tree built on the stack's XML parser. The root is a synthetic element
 * named "*"; siblings form a circular ring (a node alone points at itself). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define XML_NODE_ELEMENT 0u
#define XML_NODE_TEXT 1u

extern "C" {
typedef struct XML_ATTRIBUTE {
    struct XML_ATTRIBUTE *next;
    struct XML_ATTRIBUTE *prev;
    char data[1]; /* name, zero, value ("1" when written without value), zero */
} XML_ATTRIBUTE;

typedef struct XML_NODE {
    struct XML_NODE *next;
    struct XML_NODE *prev;
    struct XML_NODE *parent;
    XML_ATTRIBUTE *attributes;
    struct XML_NODE *firstChild;
    uint32_t kind;
    char text[1]; /* element name or text, zero-terminated */
} XML_NODE;

/* The root, or null when the document does not load (a mismatched end tag, an element left
 * open, a processing instruction). */
XML_NODE *xml_tree_load_from_string(const char *text);
XML_NODE *xml_tree_load_from_file(const char *path);
/* Frees the node, its siblings, their subtrees and attributes. */
void xml_tree_destroy(XML_NODE *node);
/* The first node after start in document order (not only below it) whose name or text equals
 * name without regard to case; never the root. */
XML_NODE *xml_tree_find(XML_NODE *start, const char *name);
/* The texts from node on, each followed by one blank, zero-terminated within size; the
 * characters written. */
size_t xml_tree_as_string(XML_NODE *node, char *buffer, size_t size);
}
