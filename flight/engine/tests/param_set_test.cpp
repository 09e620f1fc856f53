/*
 * Checks how a list in the configuration files becomes a set of named variants and how one of them
 * is chosen. A case writes a common and a variant file and reads both; readSet then fills a
 * ParamSet from a list that starts with the init setter's name and goes on with pairs of variant
 * name and value. initSet looks up that setter and copies the variant it names into the current
 * value. Failures are checked by return code and, in several cases, by the logged warning.
 */
#include "config_reader.h"

#include "board_tree.h"
#include "nimbral_log_records.h"

#include <gtest/gtest.h>

namespace
{

class ParamSetTest : public ::testing::Test
{
  protected:
    void load(const std::string &common, const std::string &variant)
    {
        tree.write("/etc/nimbral/common/root.cfg", common);
        tree.write("/etc/nimbral/brick/root.cfg", variant);
        ASSERT_EQ(reader.readFiles(), 0);
    }

    testing_board::BoardTree tree;
    // The first name has to match the directory that load writes the variant file to.
    ConfigReader reader{"brick", "default"};
};

TEST_F(ParamSetTest, TheLastOfTwoPairsWinsAndAThreeElementPairIsSkipped)
{
    // Normal is first 0.5, Fast is dropped for its third element, and the second Normal overwrites
    // the first with 0.7. One variant is left, and the reading still succeeds.
    load("s = (\"speedInit\", (\"Normal\", 0.5), (\"Fast\", 1.0, 2.0), (\"Normal\", 0.7));\n",
         "speedInit = \"Normal\";\n");
    ParamSet<float> set;
    EXPECT_EQ(ConfigReader::readSet(reader.getSetting("s"), set), 0);
    EXPECT_EQ(set.initSetter, "speedInit");
    EXPECT_EQ(set.variants.size(), 1u);
    EXPECT_EQ(set.variants["Normal"], 0.7f);
    EXPECT_EQ(
        countLogged(LOG_WARNING, "Lists for sets of parameters should be of length 2, found 3"), 1);
    float current = 0;
    EXPECT_EQ(reader.initSet(set, current), 0);
    EXPECT_EQ(current, 0.7f);
}

TEST_F(ParamSetTest, AnInitSetterOnlyInTheCommonFileIsMissing)
{
    // The setter stands in the common file and the variant file is empty. initSet does not fall
    // back to the common one, so it answers -ENOENT.
    load("s = (\"speedInit\", (\"Normal\", 0.5));\nspeedInit = \"Normal\";\n", "");
    ParamSet<float> set;
    ASSERT_EQ(ConfigReader::readSet(reader.getSetting("s"), set), 0);
    float current = 0;
    EXPECT_EQ(reader.initSet(set, current), -ENOENT);
    EXPECT_EQ(countLogged(LOG_WARNING, "Could not find init setter speedInit in config file"), 1);
}

TEST_F(ParamSetTest, AnInitSetterNamingNoVariantFails)
{
    // Two ways to name no variant: Slow is not in the set, and 3 is not a string. The second is
    // looked up as an empty name, hence the two spaces in its expected warning.
    load("s = (\"speedInit\", (\"Normal\", 0.5));\nt = (\"tInit\", (\"Normal\", 0.5));\n",
         "speedInit = \"Slow\";\ntInit = 3;\n");
    ParamSet<float> s, t;
    ASSERT_EQ(ConfigReader::readSet(reader.getSetting("s"), s), 0);
    ASSERT_EQ(ConfigReader::readSet(reader.getSetting("t"), t), 0);
    float current = 0;
    EXPECT_EQ(reader.initSet(s, current), -EINVAL);
    EXPECT_EQ(reader.initSet(t, current), -EINVAL);
    EXPECT_EQ(countLogged(LOG_WARNING,
                          "Set Slow does not exist for the set of parameters init by speedInit"),
              1);
    EXPECT_EQ(
        countLogged(LOG_WARNING, "Set  does not exist for the set of parameters init by tInit"), 1);
}

TEST_F(ParamSetTest, ANestedNonListIsStoredEmptyAndFails)
{
    load("s = (\"outer\", (\"Default\", (\"inner\", (\"Max\", 1.0))), (\"Wheels\", 2.0));\n"
         "notSet = 1.0;\nnoName = ();\n",
         "");
    ParamSet<ParamSet<float>> set;
    // The failure does not undo the rest: Default is read in full, and Wheels, whose 2.0 is not a
    // list, is kept as an empty set.
    EXPECT_EQ(ConfigReader::readSet(reader.getSetting("s"), set), -EINVAL);
    EXPECT_EQ(set.variants["Default"].initSetter, "inner");
    EXPECT_EQ(set.variants["Default"].variants["Max"], 1.0f);
    // Has to come before the indexing below, which would itself insert an empty Wheels and make
    // that check pass.
    ASSERT_EQ(set.variants.count("Wheels"), 1u);
    EXPECT_TRUE(set.variants["Wheels"].variants.empty());
    EXPECT_EQ(countLogged(LOG_WARNING, "Sets of parameters should be defined as 'list' type"), 1);

    ParamSet<float> flat;
    EXPECT_EQ(ConfigReader::readSet(reader.getSetting("notSet"), flat), -EINVAL);
    EXPECT_EQ(ConfigReader::readSet(reader.getSetting("noName"), flat), -EINVAL);
}

TEST_F(ParamSetTest, ARefusedValueFailsTheSetAndSelectionAddsDefaults)
{
    load("g = (\"gInit\", (\"Default\", { kp = 1.0; kd = 1.0; }));\n"
         "c = (\"cInit\", (\"Other\", { angleErrorDetection = false; "
         "verticalAxisAcceleroDetection = false; allAxisAcceleroDetection = false; }));\n",
         "");
    ParamSet<ControlGainsPID> g;
    // The group gives only kp and kd and is refused, yet the kp already read stays in the stored
    // variant.
    EXPECT_EQ(ConfigReader::readSet(reader.getSetting("g"), g), -ENOENT);
    EXPECT_EQ(g.variants["Default"].kp, 1.0f);
    ParamSet<CutOutStruct> c;
    ASSERT_EQ(ConfigReader::readSet(reader.getSetting("c"), c), 0);
    EXPECT_FALSE(c.variants["Other"].angleErrorDetection);
    // Enabled is not in the file, so select adds it with the type's defaults, all true, untouched
    // by the false values of Other.
    const CutOutStruct &enabled = c.select("Enabled");
    EXPECT_TRUE(enabled.angleErrorDetection && enabled.verticalAxisAcceleroDetection &&
                enabled.allAxisAcceleroDetection);
    ParamSet<Eigen::Vector2f> v;
    // Eigen leaves a default-constructed fixed-size vector uninitialised, so an added variant must
    // be set to zero explicitly.
    EXPECT_EQ(v.select("Default"), Eigen::Vector2f::Zero());
}

} // namespace
