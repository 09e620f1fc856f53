/*
 * Writes small configuration files into a temporary board tree and checks how the reader finds,
 * overrides and converts settings. Finding needs readFiles to have succeeded; the static
 * readSetting overloads then convert one setting according to the type of their target. Failures
 * come back as negative errno values with a log line, and both are compared.
 */
#include "config_reader.h"

#include "board_tree.h"
#include "nimbral_log_records.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace
{

// The common and "brick" files of a board tree, read through the reader.
class ConfigReaderTest : public ::testing::Test
{
  protected:
    // Writes both files even when one is empty, because a missing file is an error of its own.
    int load(const std::string &common, const std::string &variant)
    {
        tree.write("/etc/nimbral/common/root.cfg", common);
        tree.write("/etc/nimbral/brick/root.cfg", variant);
        return reader.readFiles();
    }

    // One setting "v" of a single file, for the readers.
    const libconfig::Setting &setting(const std::string &text)
    {
        EXPECT_EQ(load("v = " + text + ";\n", ""), 0);
        return reader.getSetting("v");
    }

    testing_board::BoardTree tree;
    ConfigReader reader{"brick", "default"};
};

// "a" stands in both files, "b" in the common one and "c" in neither, which covers the possible
// outcomes of locate for a valid name.
TEST_F(ConfigReaderTest, TheVariantOverridesTheCommonValueWhole)
{
    ASSERT_EQ(load("a = 1.0;\nb = 2.0;\n", "a = 3.0;\n"), 0);
    EXPECT_EQ(reader.locate("a"), SETTING_IN_BOTH);
    EXPECT_EQ(reader.locate("b"), SETTING_IN_COMMON);
    EXPECT_EQ(reader.locate("c"), -ENODATA);
    EXPECT_EQ(reader.locate(nullptr), -EINVAL);
    float a = 0, b = 0;
    EXPECT_EQ(reader.readFloatByKey("a", a), 0);
    EXPECT_EQ(reader.readFloatByKey("b", b), 0);
    EXPECT_EQ(a, 3.0f);
    EXPECT_EQ(b, 2.0f);
    // The notice appears for "a" alone, since "b" has nothing to override it.
    EXPECT_EQ(countLogged(LOG_INFO, "Configuration setting a : Overriding common value with "
                                    "variant-specific value"),
              1);
    EXPECT_EQ(countLogged(LOG_INFO, "Configuration setting b : Overriding common value with "
                                    "variant-specific value"),
              0);
    // The 7 is a marker: a failed read must leave the caller's value untouched.
    float c = 7;
    EXPECT_EQ(reader.readFloatByKey("c", c), -ENODATA);
    EXPECT_EQ(c, 7);
    EXPECT_EQ(countLogged(LOG_WARNING,
                          std::string("Could not find c in cfg file : ") + strerror(ENODATA)),
              1);
}

// The variant file is present and valid, so the absence of a message about it shows that reading
// stopped at the common file.
TEST_F(ConfigReaderTest, AMissingCommonFileStopsBeforeTheVariant)
{
    tree.write("/etc/nimbral/brick/root.cfg", "a = 1.0;\n");
    EXPECT_EQ(reader.readFiles(), -ENOENT);
    EXPECT_EQ(countLogged(LOG_ERR, "Error reading config file : " + reader.commonPath), 1);
    EXPECT_EQ(countLogged(LOG_ERR, "Error reading common config"), 1);
    EXPECT_EQ(countLogged(LOG_ERR, "Error reading config file : " + reader.variantPath), 0);
}

TEST_F(ConfigReaderTest, ASyntaxErrorInAnIncludedFileNamesThatFileAndLine)
{
    tree.write("/etc/nimbral/brick/default/part.cfg", "x = 1.0;\ny = ;\n");
    // A syntax error gives the same -ENOENT as a missing file, so only the log tells them apart.
    EXPECT_EQ(load("a = 1.0;\n", "@include \"part.cfg\"\n"), -ENOENT);
    EXPECT_EQ(countLogged(LOG_ERR, "Error reading specific config"), 1);
    bool named = false;
    for (const auto &line : nimbralLog())
        named |= line.text.rfind("part.cfg, line #2 : ", 0) == 0;
    EXPECT_TRUE(named);
}

TEST_F(ConfigReaderTest, IncludesOfTheVariantComeFromItsRunningModeFolder)
{
    // The root file is in brick, but the included part goes into brick/default: the folder is made
    // of both names given to the reader.
    tree.write("/etc/nimbral/brick/default/part.cfg", "x = 4.0;\n");
    ASSERT_EQ(load("a = 1.0;\n", "@include \"part.cfg\"\n"), 0);
    float x = 0;
    EXPECT_EQ(reader.readFloatByKey("x", x), 0);
    EXPECT_EQ(x, 4.0f);
}

// A float needs a decimal point in the file: 1.5 is read, while the integer 1, a string and an
// array are refused.
TEST_F(ConfigReaderTest, ScalarReadersCheckTheTypeClass)
{
    struct Case {
        const char *text;
        int result;
    };
    for (auto c :
         {Case{"1.5", 0}, Case{"1", -EINVAL}, Case{"\"x\"", -EINVAL}, Case{"[1.0]", -EINVAL}}) {
        SCOPED_TRACE(c.text);
        // Each case gets its own reader but shares the log, which is why the three refusals are
        // counted together after the loop.
        ConfigReader r{"brick", "default"};
        tree.write("/etc/nimbral/common/root.cfg", std::string("v = ") + c.text + ";\n");
        tree.write("/etc/nimbral/brick/root.cfg", "");
        ASSERT_EQ(r.readFiles(), 0);
        float f = 0;
        EXPECT_EQ(ConfigReader::readSetting(r.getSetting("v"), f), c.result);
    }
    EXPECT_EQ(countLogged(LOG_WARNING, "v float settings should be of 'number' type"), 3);
}

// One integer setting is read into targets of different widths.
TEST_F(ConfigReaderTest, IntegerReadersKeepWhatTheyAreGiven)
{
    const auto &s = setting("70000");
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    int i = 0;
    bool b = false;
    EXPECT_EQ(ConfigReader::readSetting(s, u16), 0);
    // 70000 does not fit 16 bits: 70000 - 65536 = 4464 is stored, and the read still returns 0.
    EXPECT_EQ(u16, 4464);
    EXPECT_EQ(ConfigReader::readSetting(s, u32), 0);
    EXPECT_EQ(u32, 70000u);
    EXPECT_EQ(ConfigReader::readSetting(s, i), 0);
    EXPECT_EQ(i, 70000);
    // An integer is not taken as a truth value.
    EXPECT_EQ(ConfigReader::readSetting(s, b), -EINVAL);
    EXPECT_EQ(countLogged(LOG_WARNING, "bool settings should be of 'scalar' type"), 1);
}

// Each element equals its place in the text, so its position in the matrix shows the order of
// filling.
TEST_F(ConfigReaderTest, SquareMatricesAreGivenRowAfterRow)
{
    std::string values;
    // The ".0" makes libconfig parse floats; an array of integers would be refused.
    for (int i = 1; i <= 36; i++)
        values += (i > 1 ? ", " : "") + std::to_string(i) + ".0";
    // Cutting the text before ", 26.0" leaves the first 25 numbers for the 5 by 5 matrix.
    tree.write("/etc/nimbral/common/root.cfg",
               "m6 = [" + values + "];\nm5 = [" + values.substr(0, values.find(", 26.0")) + "];\n");
    tree.write("/etc/nimbral/brick/root.cfg", "");
    ASSERT_EQ(reader.readFiles(), 0);
    Matrix5f m5;
    Matrix6f m6;
    ASSERT_EQ(ConfigReader::readSetting(reader.getSetting("m5"), m5), 0);
    ASSERT_EQ(ConfigReader::readSetting(reader.getSetting("m6"), m6), 0);
    EXPECT_EQ(m5(0, 4), 5.0f);
    // The sixth number opens the second row; filling by columns would put 2.0 here.
    EXPECT_EQ(m5(1, 0), 6.0f);
    EXPECT_EQ(m6(0, 5), 6.0f);
    EXPECT_EQ(m6(1, 0), 7.0f);
    // 36 numbers for a 5 by 5 matrix are refused instead of being cut to the first 25.
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("m6"), m5), -EINVAL);
    EXPECT_EQ(countLogged(LOG_WARNING, "Matrix5f settings should be of length 25"), 1);
}

TEST_F(ConfigReaderTest, VectorAndMatrixReadersAsATable)
{
    struct Case {
        const char *text;
        int result;
        const char *warning;
    };
    // Square brackets make a libconfig array and round ones a list, which is refused even with the
    // right floats in it. An array of integers gets the same warning. A null warning marks the
    // case that must succeed.
    const Case cases[] = {
        {"[1.0, 2.0, 3.0]", 0, nullptr},
        {"[1.0, 2.0]", -EINVAL, "Vector3f settings should be length 3"},
        {"(1.0, 2.0, 3.0)", -EINVAL, "Vector3f settings should be of 'array' type"},
        {"[1, 2, 3]", -EINVAL, "Vector3f settings should be of 'array' type"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        ConfigReader r{"brick", "default"};
        tree.write("/etc/nimbral/common/root.cfg", std::string("v = ") + c.text + ";\n");
        tree.write("/etc/nimbral/brick/root.cfg", "");
        ASSERT_EQ(r.readFiles(), 0);
        Eigen::Vector3f v = Eigen::Vector3f::Zero();
        EXPECT_EQ(ConfigReader::readSetting(r.getSetting("v"), v), c.result);
        if (c.warning)
            EXPECT_GE(countLogged(LOG_WARNING, c.warning), 1);
        else
            EXPECT_EQ(v, Eigen::Vector3f(1, 2, 3));
    }
}

// A matrix of free size is a list of arrays, one for each row, and takes its dimensions from the
// file.
TEST_F(ConfigReaderTest, MatrixXfNeedsRowsOfOneLength)
{
    tree.write("/etc/nimbral/common/root.cfg",
               "good = ([1.0, 2.0], [3.0, 4.0], [5.0, 6.0]);\nragged = ([1.0, 2.0], [3.0]);\n"
               "empty = ();\nnone = [];\n");
    tree.write("/etc/nimbral/brick/root.cfg", "");
    ASSERT_EQ(reader.readFiles(), 0);
    Eigen::MatrixXf m;
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("good"), m), 0);
    EXPECT_EQ(m.rows(), 3);
    EXPECT_EQ(m.cols(), 2);
    EXPECT_EQ(m(2, 1), 6.0f);
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("ragged"), m), -EINVAL);
    EXPECT_EQ(
        countLogged(LOG_WARNING, "MatrixXf settings error : each row should have the same length"),
        1);
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("empty"), m), -EINVAL);
    // The matrix held values from the reads above, so size 0 shows that the empty list cleared it
    // although the read failed.
    EXPECT_EQ(m.size(), 0);
    EXPECT_EQ(countLogged(LOG_WARNING, "MatrixXf settings is empty"), 1);
    // Starts with length 3 to show that an empty array, unlike the empty list above, is accepted
    // and resizes the vector to 0.
    Eigen::VectorXf v(3);
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("none"), v), 0);
    EXPECT_EQ(v.size(), 0);
}

// The length is divided by the four motors: eight numbers give two coefficients each, the first
// pair for motor 0 and the last for motor 3. Six cannot be shared out evenly and are refused.
TEST_F(ConfigReaderTest, PolynomialsSplitTheArrayByMotor)
{
    tree.write("/etc/nimbral/common/root.cfg",
               "eight = [1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0];\nsix = [1.0, 2.0, 3.0, 4.0, "
               "5.0, 6.0];\n");
    tree.write("/etc/nimbral/brick/root.cfg", "");
    ASSERT_EQ(reader.readFiles(), 0);
    VectorPolynomialVoltageCompensation p;
    ASSERT_EQ(ConfigReader::readSetting(reader.getSetting("eight"), p), 0);
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0].coefficients, Eigen::Vector2f(1, 2));
    EXPECT_EQ(p[3].coefficients, Eigen::Vector2f(7, 8));
    // The highest power comes first: 1 * 10 + 2 = 12, where the other order would give 21.
    EXPECT_EQ(p[0].evaluate(10.0f), 12.0f);
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("six"), p), -EINVAL);
    EXPECT_EQ(countLogged(LOG_WARNING, "VectorPolynomialVoltageCompensation settings should be of "
                                       "length multiple of motors number (4)"),
              1);
    // A polynomial without coefficients evaluates to 0 at this point.
    EXPECT_EQ(Nimbral::Utils::Polynomial<float>{}.evaluate(3.0f), 0.0f);
}

// A missing field makes the result -ENOENT for gains and motors, but the fields after it are still
// filled in. The blackbox record instead takes defaults for what is absent and succeeds.
TEST_F(ConfigReaderTest, RecordsReadEveryFieldTheyFind)
{
    tree.write("/etc/nimbral/common/root.cfg",
               "pid = { kp = 1.0; kd = 3.0; };\n"
               "motors = { mass = 0.5; Jx = 1.0; Jy = 1.0; Jz = 1.0; rpmErrorMargin = 2.0;\n"
               "  motorsRpmMax = [1.0, 2.0, 3.0, 4.0]; motorsRpmMin = [1.0]; motorA = 5.0;\n"
               "  motorB = [1.0, 1.0, 1.0, 1.0]; motorJp = [1.0, 1.0, 1.0, 1.0];\n"
               "  motorAlpha = [1.0, 1.0, 1.0, 1.0]; motorBeta = [1.0, 1.0, 1.0, 1.0];\n"
               "  motorX = [1.0, 1.0, 1.0, 1.0]; motorY = [1.0, 1.0, 1.0, 1.0]; };\n"
               "bb = { sensors = true; };\nvbat = { lowPercentage = 20; criticalPercentage = 5;"
               " shutdownVoltage = 3.1; };\n");
    tree.write("/etc/nimbral/brick/root.cfg", "");
    ASSERT_EQ(reader.readFiles(), 0);
    ControlGainsPID pid;
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("pid"), pid), -ENOENT);
    EXPECT_EQ(pid.kp, 1.0f);
    // kd comes through although ki is missing.
    EXPECT_EQ(pid.kd, 3.0f);
    EXPECT_EQ(countLogged(LOG_WARNING, "Could not find field ki in setting pid"), 1);

    MotorsParameters m;
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("motors"), m), -ENOENT);
    EXPECT_EQ(countLogged(LOG_WARNING, "Could not find motorZ in cfg file"), 1);
    EXPECT_EQ(m.motorsRpmMax[3], 4.0f);
    // An array shorter than the number of motors fills the first entries and leaves the others at
    // 0.
    EXPECT_EQ(m.motorsRpmMin[0], 1.0f);
    EXPECT_EQ(m.motorsRpmMin[1], 0.0f);
    EXPECT_EQ(m.motorA[0], 0.0f); // a single number leaves the motors alone
    EXPECT_EQ(m.rpmErrorMargin, 2.0f);

    BlackboxMode bb;
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("bb"), bb), 0);
    EXPECT_TRUE(bb.sensors);
    EXPECT_FALSE(bb.internal);
    long infos = 0;
    for (const auto &line : nimbralLog())
        infos +=
            line.priority == LOG_INFO &&
            line.text.find("in setting blackboxMode : setting it to default") != std::string::npos;
    // One field, sensors, is given; the other 15 are each announced as set to their default.
    EXPECT_EQ(infos, 15);

    VbatThresholds vbat;
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("vbat"), vbat), 0);
    // The percentages are written as integers and the voltage as a float, each matching the type
    // of its field.
    EXPECT_EQ(vbat.lowPercentage, 20u);
    EXPECT_FLOAT_EQ(vbat.shutdownVoltage, 3.1f);

    // Reading a group as the wrong kind of record fails because the expected fields are not in it.
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("vbat"), pid), -ENOENT);
    EXPECT_EQ(ConfigReader::readSetting(reader.getSetting("bb"), m), -ENOENT);
}

} // namespace
