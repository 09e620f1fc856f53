/*
 * Loads small documents into trees and checks their shape, the search by name and the collected
 * text. It also checks that incomplete or mismatched documents give null, and that a file read in
 * pieces loses no words. Trees that loaded are destroyed by the test that asked for them.
 */
#include "xml_tree.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace
{

std::string texts(XML_NODE *node, size_t size = 256)
{
    std::string buffer(size, 'x');
    const size_t n = xml_tree_as_string(node, buffer.data(), size);
    EXPECT_EQ(n, std::strlen(buffer.c_str()));
    return buffer.c_str();
}

TEST(XmlTree, LoadsElementsAttributesAndWords)
{
    XML_NODE *root = xml_tree_load_from_string(
        "<doc><item checked id='1'>first word</item><!-- x --><ITEM>second</item></doc>");
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->text, "*");
    EXPECT_EQ(root->parent, nullptr);
    XML_NODE *item = xml_tree_find(root, "item");
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->parent->text, "doc");
    ASSERT_NE(item->attributes, nullptr);
    EXPECT_STREQ(item->attributes->data, "checked");
    // The name checked takes seven characters and a zero, so its value starts at 8. An attribute
    // written without a value is stored with 1.
    EXPECT_STREQ(item->attributes->data + 8, "1");
    EXPECT_STREQ(item->attributes->next->data, "id");
    // The attributes form a ring: after the second comes the first again.
    EXPECT_EQ(item->attributes->next->next, item->attributes);
    EXPECT_EQ(texts(root), "first word second ");
    EXPECT_EQ(texts(item), "first word ");
    // The search ignores case but begins behind its start node, so it finds the second item, not
    // itself.
    EXPECT_STREQ(xml_tree_find(item, "ITEM")->firstChild->text, "second");
    EXPECT_EQ(xml_tree_find(root, "third"), nullptr);
    EXPECT_EQ(xml_tree_find(root, "*"), nullptr);
    // Five bytes leave three for the word, then its space and the terminator.
    EXPECT_EQ(texts(root, 5), "fir ");
    xml_tree_destroy(root);
}

TEST(XmlTree, RefusedDocuments)
{
    // In order: a wrong closing name, an unclosed element, a processing instruction, which opens
    // an element that nothing closes, then text without a tag, a closing tag with nothing open,
    // and no input.
    for (const char *doc : {"<a><b></a>", "<a>", "<?xml version='1.0'?><a/>", "text", "</a>", ""}) {
        SCOPED_TRACE(doc);
        EXPECT_EQ(xml_tree_load_from_string(doc), nullptr);
    }
}

TEST(XmlTree, LoadsFromAFileInPieces)
{
    char path[] = "/tmp/xml-tree-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The first word has 46 characters, more than one 31-byte piece, so it must be joined across
    // reads.
    const std::string doc = "<list><entry name=\"a long attribute value\">a_rather_long_word_"
                            "that_crosses_the_piece_size other</entry></list>";
    ASSERT_EQ(write(fd, doc.data(), doc.size()), static_cast<ssize_t>(doc.size()));
    close(fd);
    XML_NODE *root = xml_tree_load_from_file(path);
    unlink(path);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(texts(root), "a_rather_long_word_that_crosses_the_piece_size other ");
    xml_tree_destroy(root);
    EXPECT_EQ(xml_tree_load_from_file("/nonexistent/file.xml"), nullptr);
}

} // namespace
