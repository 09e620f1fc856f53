/*
 * Loads two libconfig files, one common and one specific to a variant, and converts their settings
 * into the engine's parameter types. The constructor only works out the paths; readFiles then has
 * to succeed before settings are looked up. A lookup goes through locate, which searches both
 * roots, and the variant's value wins when both have the name. The readSetting overloads check the
 * shape of a setting, convert it and return 0, or log a warning and return a negative errno value.
 * Array readers fill a temporary first, while group readers and the MatrixXf reader write straight
 * into the caller's value.
 */
#include "config_reader.h"

#include "nimbral_log.h"
#include "ozl/ozl_board.h"

#include <libconfig.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

using libconfig::Setting;

namespace
{

// Has to equal the length of MotorsArray, because readMotors binds those fields to a reference to
// float[motorCount].
constexpr int motorCount = 4;

// Returns an empty string when formatting fails, which the constructor tests for. A format may use
// fewer arguments than are passed; printf-style functions ignore the extra ones.
std::string formatted(const char *format, const char *a, const char *b = "")
{
    char *text = nullptr;
    // After a failure the content of text is undefined, so it is neither read nor freed.
    if (asprintf(&text, format, a, b) < 0)
        return {};
    std::string s(text);
    free(text);
    return s;
}

// A refused conversion of libconfig is a type mismatch: the warning, and -EINVAL.
template <typename F> int guarded(const char *warning, F &&read)
{
    // Only libconfig's exceptions become a result; others, such as a failed allocation, pass on to
    // the caller.
    try {
        return read();
    } catch (const libconfig::ConfigException &) {
        NIMBRAL_LOG(LOG_WARNING, "%s", warning);
        return -EINVAL;
    }
}

// Gives the same warning and result as guarded, for shapes that are refused before any conversion
// is tried.
int mismatch(const char *warning)
{
    NIMBRAL_LOG(LOG_WARNING, "%s", warning);
    return -EINVAL;
}

// Reads a vector whose length is fixed by its type. The setting must be an array of exactly that
// length: two numbers for a Vector3f give the length warning and -EINVAL.
template <typename V>
int readFixed(const Setting &s, V &v, const char *typeWarning, const char *lengthWarning)
{
    if (!s.isArray())
        return mismatch(typeWarning);
    if (s.getLength() != v.size())
        return mismatch(lengthWarning);
    // Elements go into a temporary, so if the third of three cannot be converted, v still holds
    // all its old values.
    return guarded(typeWarning, [&] {
        V read;
        for (int i = 0; i < s.getLength(); i++)
            read(i) = float(s[i]);
        v = read;
        return 0;
    });
}

// The file gives a square matrix row after row.
template <typename M>
int readSquare(const Setting &s, M &m, const char *typeWarning, const char *lengthWarning)
{
    if (!s.isArray())
        return mismatch(typeWarning);
    // For a fixed-size matrix, size() is rows times columns: 25 for Matrix5f and 36 for Matrix6f.
    if (s.getLength() != m.size())
        return mismatch(lengthWarning);
    return guarded(typeWarning, [&] {
        M read;
        // Row and column are worked out because Eigen stores these matrices by column, and plain
        // linear indexing would transpose them. In a Matrix5f, element 7 goes to row 7 / 5 = 1,
        // column 7 % 5 = 2.
        for (int i = 0; i < s.getLength(); i++)
            read(i / M::ColsAtCompileTime, i % M::ColsAtCompileTime) = float(s[i]);
        m = read;
        return 0;
    });
}

// lookupValue returns false both for a missing field and for one of another type; in either case v
// keeps its value and the result is -ENOENT.
int readField(const Setting &group, const char *field, float &v)
{
    if (group.lookupValue(field, v))
        return 0;
    NIMBRAL_LOG(LOG_WARNING, "Could not find field %s in setting %s", field, group.getName());
    return -ENOENT;
}

int readField(const Setting &group, const char *field, bool &v)
{
    if (group.lookupValue(field, v))
        return 0;
    NIMBRAL_LOG(LOG_WARNING, "Could not find field %s in setting %s", field, group.getName());
    return -ENOENT;
}

int readField(const Setting &group, const char *field, uint32_t &v)
{
    // lookupValue takes a reference to unsigned int, and uint32_t is a different type on some
    // targets, so the value passes through a local.
    unsigned int read;
    if (group.lookupValue(field, read)) {
        v = read;
        return 0;
    }
    NIMBRAL_LOG(LOG_WARNING, "Could not find field %s in setting %s", field, group.getName());
    return -ENOENT;
}

// One value per motor; a single number leaves the motors as they were.
int readMotors(const Setting &group, const char *field, float (&v)[motorCount])
{
    if (!group.exists(field)) {
        NIMBRAL_LOG(LOG_WARNING, "Could not find %s in cfg file", field);
        return -ENOENT;
    }
    const Setting &s = group[field];
    if (!s.isAggregate())
        return 0;
    // Fewer values than motors are accepted: two values set motors 0 and 1 and leave 2 and 3
    // alone.
    if (s.getLength() > motorCount) {
        NIMBRAL_LOG(LOG_WARNING, "%s should hold at most %d values", field, motorCount);
        return -EINVAL;
    }
    return guarded("Could not convert a per-motor value", [&] {
        // Starts from the current values, so that motors without a new value keep theirs, and is
        // copied back only once every conversion has worked.
        float read[motorCount];
        std::copy(v, v + motorCount, read);
        for (int k = 0; k < s.getLength(); k++)
            read[k] = float(s[k]);
        std::copy(read, read + motorCount, v);
        return 0;
    });
}

// The fields are read in order (a braced list is evaluated left to right); any failure fails.
int firstFailure(std::initializer_list<int> results)
{
    // The fields have all been read by the time this runs, so one bad field does not stop the
    // others from being stored. With several failures, the result is that of the last one in the
    // list.
    int r = 0;
    for (int x : results)
        if (x < 0)
            r = x;
    return r;
}

} // namespace

// Both files are named root.cfg, but the variant's include directory also depends on the running
// mode. One variant file can thus pull in different included files for each mode. Nothing is
// opened yet.
ConfigReader::ConfigReader(const char *variant, const char *runningMode)
{
    std::string paths[] = {
        formatted("/etc/nimbral/common/root.cfg", ""),
        formatted("/etc/nimbral/common/", ""),
        formatted("/etc/nimbral/%s/root.cfg", variant),
        formatted("/etc/nimbral/%s/%s", variant, runningMode),
    };
    // If one path could not be formatted, none of the four members is set.
    for (const auto &p : paths)
        if (p.empty())
            return;
    commonPath = ozl::board_path(paths[0]);
    commonIncludeDir = ozl::board_path(paths[1]);
    variantPath = ozl::board_path(paths[2]);
    variantIncludeDir = ozl::board_path(paths[3]);
}

// Parses the file twice: first with the C interface, which reports the file and line of an error,
// then into config. Every failure, whether in opening or in parsing, returns -ENOENT.
int ConfigReader::readFile(libconfig::Config &config, const std::string &path,
                           const std::string &includeDir)
{
    // The first parse reports by result, so the throwing one below only sees a sound file.
    config_t scratch;
    config_init(&scratch);
    // The scratch parse needs the same include directory as the real one, or included files would
    // not resolve alike.
    config_set_include_dir(&scratch, includeDir.c_str());
    if (config_read_file(&scratch, path.c_str()) != CONFIG_TRUE) {
        // May be null, for instance when the file could not be opened; the log then shows the path
        // that was asked for.
        const char *file = config_error_file(&scratch);
        NIMBRAL_LOG(LOG_ERR, "Error reading config file : %s", path.c_str());
        // The error details are kept in scratch, so they are logged before it is destroyed.
        NIMBRAL_LOG(LOG_ERR, "%s, line #%d : %s", file ? file : path.c_str(),
                    config_error_line(&scratch), config_error_text(&scratch));
        config_destroy(&scratch);
        return -ENOENT;
    }
    config_destroy(&scratch);
    // The file is read again from disk, so this parse can still fail if it has changed since the
    // first.
    try {
        config.setIncludeDir(includeDir.c_str());
        config.readFile(path.c_str());
    } catch (const libconfig::ConfigException &) {
        NIMBRAL_LOG(LOG_ERR, "Error reading config file : %s", path.c_str());
        return -ENOENT;
    }
    NIMBRAL_LOG(LOG_INFO, "Successfully read config from %s using include path %s", path.c_str(),
                includeDir.c_str());
    return 0;
}

// Both files are required. A failure in the common one returns at once, without trying the
// variant's.
int ConfigReader::readFiles()
{
    int r = readFile(commonConfig, commonPath, commonIncludeDir);
    if (r < 0) {
        NIMBRAL_LOG(LOG_ERR, "Error reading common config");
        return r;
    }
    r = readFile(variantConfig, variantPath, variantIncludeDir);
    if (r < 0)
        NIMBRAL_LOG(LOG_ERR, "Error reading specific config");
    return r;
}

// Callers take any result below zero as failure, so the SETTING_IN_ values must stay non-negative.
int ConfigReader::locate(const char *name) const
{
    if (name == nullptr)
        return -EINVAL;
    bool common = commonConfig.getRoot().exists(name);
    bool variant = variantConfig.getRoot().exists(name);
    if (common && variant)
        return SETTING_IN_BOTH;
    if (variant)
        return SETTING_IN_VARIANT;
    if (common)
        return SETTING_IN_COMMON;
    return -ENODATA;
}

// Ends the process when the setting is in neither file, so a caller that can do without it has to
// ask locate first. The returned reference points into the loaded configuration and is valid only
// as long as that is neither reloaded nor destroyed.
const Setting &ConfigReader::getSetting(const char *name) const
{
    int where = locate(name);
    if (where < 0) {
        NIMBRAL_LOG(LOG_ERR, "Config tried to fetch non-existing setting %s (%s), exiting",
                    name ? name : "", strerror(-where));
        exit(1);
    }
    if (where == SETTING_IN_BOTH)
        NIMBRAL_LOG(
            LOG_INFO,
            "Configuration setting %s : Overriding common value with variant-specific value", name);
    // A name found in both files skips this branch and takes the variant's setting below.
    if (where == SETTING_IN_COMMON)
        return commonConfig.getRoot()[name];
    return variantConfig.getRoot()[name];
}

// For a value that may be absent: locate is asked first, so a missing name returns -ENODATA
// instead of reaching the exit in getSetting.
int ConfigReader::readFloatByKey(const char *name, float &value) const
{
    NIMBRAL_LOG(LOG_DEBUG, "Trying to read %s", name);
    int where = locate(name);
    if (where < 0) {
        NIMBRAL_LOG(LOG_WARNING, "Could not find %s in cfg file : %s", name, strerror(-where));
        return -ENODATA;
    }
    return readSetting(getSetting(name), value);
}

// isScalar also lets numbers and strings through; their conversion to bool throws, and guarded
// turns that into -EINVAL with v unchanged.
int ConfigReader::readSetting(const Setting &s, bool &v)
{
    const char *w = "bool settings should be of 'scalar' type";
    if (!s.isScalar())
        return mismatch(w);
    return guarded(w, [&] { return v = bool(s), 0; });
}

int ConfigReader::readSetting(const Setting &s, int &v)
{
    const char *w = "int settings should be of 'number' type";
    if (!s.isNumber())
        return mismatch(w);
    // The comma expression stores the value and returns 0. If the conversion throws, the
    // assignment never happens.
    return guarded(w, [&] { return v = int(s), 0; });
}

int ConfigReader::readSetting(const Setting &s, float &v)
{
    // Elements of arrays and lists have no name, so getName can be null and is replaced by an
    // empty string. The text is a local that outlives the guarded call using its pointer.
    std::string w =
        std::string(s.getName() ? s.getName() : "") + " float settings should be of 'number' type";
    if (!s.isNumber())
        return mismatch(w.c_str());
    return guarded(w.c_str(), [&] { return v = float(s), 0; });
}

int ConfigReader::readSetting(const Setting &s, uint32_t &v)
{
    const char *w = "uint32_t settings should be of 'number' type";
    if (!s.isNumber())
        return mismatch(w);
    return guarded(w, [&] { return v = static_cast<unsigned int>(s), 0; });
}

// A number above 65535 wraps around: 70000 is stored as 70000 - 65536 = 4464.
int ConfigReader::readSetting(const Setting &s, uint16_t &v)
{
    const char *w = "uint16_t settings should be of 'number' type";
    if (!s.isNumber())
        return mismatch(w);
    // Only the low 16 bits are kept.
    return guarded(w, [&] { return v = uint16_t(static_cast<unsigned int>(s)), 0; });
}

int ConfigReader::readSetting(const Setting &s, Eigen::Vector2f &v)
{
    return readFixed(s, v, "Vector2f settings should be of 'array' type",
                     "Vector2f settings should be length 2");
}

int ConfigReader::readSetting(const Setting &s, Eigen::Vector3f &v)
{
    return readFixed(s, v, "Vector3f settings should be of 'array' type",
                     "Vector3f settings should be length 3");
}

int ConfigReader::readSetting(const Setting &s, Vector6f &v)
{
    return readFixed(s, v, "Vector6f settings should be of 'array' type",
                     "Vector6f settings should be length 6");
}

int ConfigReader::readSetting(const Setting &s, Eigen::Array2f &v)
{
    return readFixed(s, v, "Array2f settings should be of 'array' type",
                     "Array2f settings should be length 2");
}

int ConfigReader::readSetting(const Setting &s, Eigen::Array3f &v)
{
    return readFixed(s, v, "Array3f settings should be of 'array' type",
                     "Array3f settings should be length 3");
}

// The length comes from the file, so there is no length check, and an empty array gives a vector
// of size 0.
int ConfigReader::readSetting(const Setting &s, Eigen::VectorXf &v)
{
    const char *w = "VectorXf settings should be of 'array' type";
    if (!s.isArray())
        return mismatch(w);
    return guarded(w, [&] {
        Eigen::VectorXf read(s.getLength());
        for (int i = 0; i < s.getLength(); i++)
            read[i] = float(s[i]);
        // Moved in only after every element has converted, so a failure leaves the old vector and
        // its size.
        v = std::move(read);
        return 0;
    });
}

int ConfigReader::readSetting(const Setting &s, Matrix5f &v)
{
    return readSquare(s, v, "Matrix5f settings should be of 'array' type",
                      "Matrix5f settings should be of length 25");
}

int ConfigReader::readSetting(const Setting &s, Matrix6f &v)
{
    return readSquare(s, v, "Matrix6f settings should be of 'array' type",
                      "Matrix6f settings should be of length 36");
}

// Expects a list with one array per row. This reader resizes and fills v directly, so after a
// negative result v may be partly written and should not be used.
int ConfigReader::readSetting(const Setting &s, Eigen::MatrixXf &v)
{
    const char *notRows = "MatrixXf settings should be of 'list of arrays' type '([array1], "
                          "[array2], ...)'";
    if (!s.isList())
        return mismatch(notRows);
    const int rows = s.getLength();
    // Tested before s[0] is read, since an empty list has no first row to give the column count.
    if (rows == 0) {
        v.resize(0, 0);
        return mismatch("MatrixXf settings is empty");
    }
    // The first row sets the width for all. With ([1.0, 2.0], [3.0]) the matrix becomes 2 by 2,
    // row 0 is stored, row 1 is refused and the result is -EINVAL.
    const int columns = s[0].getLength();
    v.resize(rows, columns);
    // A bad row does not end the loop, so one pass logs a warning for each bad row, and a good row
    // after it does not clear the error.
    int result = 0;
    for (int r = 0; r < rows; r++) {
        const Setting &row = s[r];
        if (!row.isArray())
            result = mismatch(notRows);
        else if (row.getLength() != columns)
            result = mismatch("MatrixXf settings error : each row should have the same length");
        else if (guarded(notRows, [&] {
                     for (int k = 0; k < columns; k++)
                         v(r, k) = float(row[k]);
                     return 0;
                 }) < 0)
            result = -EINVAL;
    }
    return result;
}

int ConfigReader::readSetting(const Setting &s, std::string &v)
{
    const char *w = "String setting should be of 'string' type";
    // Only a real string setting passes; numbers are not turned into text.
    if (s.getType() != Setting::TypeString)
        return mismatch(w);
    v = s.c_str();
    return 0;
}

// The array is flat, with the coefficients of motor 0 first, then those of motor 1 and so on, the
// same number for each motor.
int ConfigReader::readSetting(const Setting &s, VectorPolynomialVoltageCompensation &v)
{
    const char *w = "VectorPolynomialVoltageCompensation settings should be of 'array' type";
    if (!s.isArray())
        return mismatch(w);
    // An empty array passes this test and gives four polynomials without coefficients.
    if (s.getLength() % motorCount != 0) {
        NIMBRAL_LOG(LOG_WARNING,
                    "VectorPolynomialVoltageCompensation settings should be of length multiple "
                    "of motors number (%d)",
                    motorCount);
        return -EINVAL;
    }
    // Twelve values give n = 3, so motor 1 takes elements 1 * 3 + 0 to 1 * 3 + 2, that is 3 to 5.
    const int n = s.getLength() / motorCount;
    return guarded(w, [&] {
        VectorPolynomialVoltageCompensation read(motorCount);
        for (int k = 0; k < motorCount; k++) {
            read[k].coefficients.resize(n);
            for (int i = 0; i < n; i++)
                read[k].coefficients[i] = float(s[k * n + i]);
        }
        v = std::move(read);
        return 0;
    });
}

// Fields are stored one by one as they are found. After a failure, those found hold new values and
// the others keep what they had.
int ConfigReader::readSetting(const Setting &s, ControlGainsPID &v)
{
    if (!s.isGroup())
        return mismatch("ControlGainsPID settings should be of 'group' type");
    return firstFailure(
        {readField(s, "kp", v.kp), readField(s, "ki", v.ki), readField(s, "kd", v.kd)});
}

int ConfigReader::readSetting(const Setting &s, ControlGainsQuaternion &v)
{
    if (!s.isGroup())
        return mismatch("ControlGainsQuaternion settings should be of 'group' type");
    return firstFailure({readField(s, "thetaKP", v.thetaKP), readField(s, "thetaKI", v.thetaKI),
                         readField(s, "thetaKD", v.thetaKD), readField(s, "thetaKDD", v.thetaKDD),
                         readField(s, "phiKP", v.phiKP), readField(s, "phiKI", v.phiKI),
                         readField(s, "phiKD", v.phiKD), readField(s, "phiKDD", v.phiKDD),
                         readField(s, "psiKP", v.psiKP), readField(s, "psiKI", v.psiKI),
                         readField(s, "psiKD", v.psiKD), readField(s, "psiKDD", v.psiKDD)});
}

// Every field has to be present. A motor field given as a single number counts as success but
// changes nothing, as readMotors explains.
int ConfigReader::readSetting(const Setting &s, MotorsParameters &v)
{
    if (!s.isGroup())
        return mismatch("MotorsParameters settings should be of 'group' type");
    return firstFailure(
        {readField(s, "mass", v.mass), readField(s, "Jx", v.Jx), readField(s, "Jy", v.Jy),
         readField(s, "Jz", v.Jz), readField(s, "rpmErrorMargin", v.rpmErrorMargin),
         readMotors(s, "motorsRpmMax", v.motorsRpmMax),
         readMotors(s, "motorsRpmMin", v.motorsRpmMin), readMotors(s, "motorA", v.motorA),
         readMotors(s, "motorB", v.motorB), readMotors(s, "motorJp", v.motorJp),
         readMotors(s, "motorAlpha", v.motorAlpha), readMotors(s, "motorBeta", v.motorBeta),
         readMotors(s, "motorX", v.motorX), readMotors(s, "motorY", v.motorY),
         readMotors(s, "motorZ", v.motorZ)});
}

int ConfigReader::readSetting(const Setting &s, MotorsBrushModel &v)
{
    if (!s.isGroup())
        return mismatch("MotorsBrushModel settings should be of 'group' type");
    return firstFailure({readMotors(s, "A", v.A), readMotors(s, "B", v.B), readMotors(s, "C", v.C),
                         readMotors(s, "motorsPwmMax", v.motorsPwmMax)});
}

// The type of each field picks the readField overload: unsigned for the two percentages, float for
// the voltage.
int ConfigReader::readSetting(const Setting &s, VbatThresholds &v)
{
    if (!s.isGroup())
        return mismatch("VbatThresholds settings should be of 'group' type");
    return firstFailure({readField(s, "lowPercentage", v.lowPercentage),
                         readField(s, "criticalPercentage", v.criticalPercentage),
                         readField(s, "shutdownVoltage", v.shutdownVoltage)});
}

// A missing detection keeps the value already in v, which is on for a newly made record, but the
// result is still negative.
int ConfigReader::readSetting(const Setting &s, CutOutStruct &v)
{
    if (!s.isGroup())
        return mismatch("cutOutDetectionUserConfig settings should be of 'group' type");
    return firstFailure(
        {readField(s, "angleErrorDetection", v.angleErrorDetection),
         readField(s, "verticalAxisAcceleroDetection", v.verticalAxisAcceleroDetection),
         readField(s, "allAxisAcceleroDetection", v.allAxisAcceleroDetection)});
}

// Unlike the other groups, missing flags are no failure: each one becomes false, even if it was
// set in v before, and the result is 0.
int ConfigReader::readSetting(const Setting &s, BlackboxMode &v)
{
    if (!s.isGroup())
        return mismatch("Blackbox mode should be of 'group' type");
    // Returns the flag by value because the members are bit-fields, which cannot bind to the bool
    // reference that readField and lookupValue take.
    auto flag = [&s](const char *name) {
        bool on = false;
        if (!s.lookupValue(name, on))
            NIMBRAL_LOG(LOG_INFO,
                        "Could not find field %s in setting blackboxMode : setting it to default "
                        "value 'false'",
                        name);
        return on;
    };
    v.internal = flag("internal");
    v.sensorsMinimal = flag("sensorsMinimal");
    v.sensors = flag("sensors");
    v.actuators = flag("actuators");
    v.api = flag("api");
    v.global = flag("global");
    v.magneto = flag("magneto");
    v.height = flag("height");
    v.flyAway = flag("flyAway");
    v.magicCarpet = flag("magicCarpet");
    v.timestamp = flag("timestamp");
    v.userTrajectory = flag("userTrajectory");
    v.input = flag("input");
    v.fvt5_default = flag("fvt5_default");
    v.fvt5_debug = flag("fvt5_debug");
    v.velocity = flag("velocity");
    return 0;
}

// Gives the -EINVAL of the other shape errors, so a set that is not a list fails like any other
// mistyped setting.
int ConfigReader::notAList()
{
    return mismatch("Sets of parameters should be defined as 'list' type");
}

// Only logs, as do the two functions after it; the result to return is left to the caller.
void ConfigReader::logNotAPair(int length)
{
    NIMBRAL_LOG(LOG_WARNING, "Lists for sets of parameters should be of length 2, found %d",
                length);
}

void ConfigReader::logInitSetterMissing(const std::string &initSetter)
{
    NIMBRAL_LOG(LOG_WARNING, "Could not find init setter %s in config file", initSetter.c_str());
}

// Takes the variant name that was looked for first and then the setting that supplied it, in the
// order of the message.
void ConfigReader::logVariantMissing(const std::string &name, const std::string &initSetter)
{
    NIMBRAL_LOG(LOG_WARNING, "Set %s does not exist for the set of parameters init by %s",
                name.c_str(), initSetter.c_str());
}
