/*
 * Parses the generated text back and compares field by field, so the order of the fields does not
 * matter; then checks the two refusals.
 */
#include "qxmedia/qxmedia.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <string>

namespace
{

TEST(QxMedia, AtomIsCompactJsonOfTheProductAndPicture)
{
    // The quotes in the path test the escaping: they must come back unchanged after parsing.
    char *text = QXMEDIA_VideoAtom_GetPVATString(12, 0, 0, "/data/ftp/a \"b\".jpg",
                                                 "2017-03-22T205356+0100");
    ASSERT_NE(text, nullptr);
    json_object *atom = json_tokener_parse(text);
    ASSERT_NE(atom, nullptr);
    json_object *v = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(atom, "product_id", &v));
    EXPECT_EQ(json_object_get_int(v), 0x0A5C);
    ASSERT_TRUE(json_object_object_get_ex(atom, "name", &v));
    EXPECT_STREQ(json_object_get_string(v), "Haulet");
    ASSERT_TRUE(json_object_object_get_ex(atom, "path", &v));
    EXPECT_STREQ(json_object_get_string(v), "/data/ftp/a \"b\".jpg");
    ASSERT_TRUE(json_object_object_get_ex(atom, "date", &v));
    EXPECT_STREQ(json_object_get_string(v), "2017-03-22T205356+0100");
    // With run and index both 0, the optional fields are left out.
    EXPECT_FALSE(json_object_object_get_ex(atom, "run", &v));
    // The strings read above belong to the object, so it goes last.
    json_object_put(atom);
    free(text);
}

TEST(QxMedia, UnknownProductOrMissingPathGivesNone)
{
    // Product 3 is not in the product table.
    EXPECT_EQ(QXMEDIA_VideoAtom_GetPVATString(3, 0, 0, "/x.jpg", "d"), nullptr);
    EXPECT_EQ(QXMEDIA_VideoAtom_GetPVATString(10, 0, 0, nullptr, "d"), nullptr);
}

} // namespace
