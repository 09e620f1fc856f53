// The two configuration files of the control library, the common one and the variant's, read
// once and merged by top-level name, and the typed readers of one setting.
#pragma once

#include "param_set.h"

#include <libconfig.h++>

#include <cerrno>
#include <string>

// Where locate found a setting.
enum SettingLocation { SETTING_IN_VARIANT = 0, SETTING_IN_COMMON = 1, SETTING_IN_BOTH = 2 };

class ConfigReader
{
  public:
    // Forms the paths under the board root; reads nothing.
    ConfigReader(const char *variant, const char *runningMode);

    // The common file, then the variant's: 0, or -ENOENT after the error lines.
    int readFiles();
    // A SettingLocation, -EINVAL for no name, -ENODATA when neither file has it.
    int locate(const char *name) const;
    // The merged setting, the variant's winning; ends the process for a name in neither file.
    const libconfig::Setting &getSetting(const char *name) const;
    int readFloatByKey(const char *name, float &value) const;

    // 0, -EINVAL for a setting of the wrong type or length, -ENOENT for a missing record field.
    static int readSetting(const libconfig::Setting &s, bool &v);
    static int readSetting(const libconfig::Setting &s, int &v);
    static int readSetting(const libconfig::Setting &s, float &v);
    static int readSetting(const libconfig::Setting &s, uint32_t &v);
    static int readSetting(const libconfig::Setting &s, uint16_t &v);
    static int readSetting(const libconfig::Setting &s, Eigen::Vector2f &v);
    static int readSetting(const libconfig::Setting &s, Eigen::Vector3f &v);
    static int readSetting(const libconfig::Setting &s, Vector6f &v);
    static int readSetting(const libconfig::Setting &s, Eigen::Array2f &v);
    static int readSetting(const libconfig::Setting &s, Eigen::Array3f &v);
    static int readSetting(const libconfig::Setting &s, Eigen::VectorXf &v);
    static int readSetting(const libconfig::Setting &s, Matrix5f &v);
    static int readSetting(const libconfig::Setting &s, Matrix6f &v);
    static int readSetting(const libconfig::Setting &s, Eigen::MatrixXf &v);
    static int readSetting(const libconfig::Setting &s, std::string &v);
    static int readSetting(const libconfig::Setting &s, VectorPolynomialVoltageCompensation &v);
    static int readSetting(const libconfig::Setting &s, ControlGainsPID &v);
    static int readSetting(const libconfig::Setting &s, ControlGainsQuaternion &v);
    static int readSetting(const libconfig::Setting &s, MotorsParameters &v);
    static int readSetting(const libconfig::Setting &s, MotorsBrushModel &v);
    static int readSetting(const libconfig::Setting &s, VbatThresholds &v);
    static int readSetting(const libconfig::Setting &s, CutOutStruct &v);
    static int readSetting(const libconfig::Setting &s, BlackboxMode &v);

    // A set: its init-setter name, then ("name", value) pairs; the last of two equal names
    // wins, an element that is not a pair is skipped. 0, the last reader failure or -EINVAL.
    template <typename T> static int readSet(const libconfig::Setting &s, ParamSet<T> &set);

    // The variant named by the set's init setter, looked up in the variant file only.
    template <typename T> int initSet(ParamSet<T> &set, T &current) const;

    std::string commonPath;
    std::string commonIncludeDir;
    std::string variantPath;
    std::string variantIncludeDir;
    libconfig::Config variantConfig;
    libconfig::Config commonConfig;

  private:
    static int readFile(libconfig::Config &config, const std::string &path,
                        const std::string &includeDir);
    // A nested set is read as a set; anything else by its typed reader.
    template <typename T> static int readValue(const libconfig::Setting &s, T &v)
    {
        return readSetting(s, v);
    }
    template <typename T> static int readValue(const libconfig::Setting &s, ParamSet<T> &v)
    {
        return readSet(s, v);
    }
    static int notAList();
    static void logInitSetterMissing(const std::string &initSetter);
    static void logVariantMissing(const std::string &name, const std::string &initSetter);
    static void logNotAPair(int length);
};

template <typename T> int ConfigReader::readSet(const libconfig::Setting &s, ParamSet<T> &set)
{
    if (!s.isList() || s.getLength() < 1 || s[0].getType() != libconfig::Setting::TypeString)
        return notAList();
    set.initSetter = s[0].c_str();
    int result = 0;
    for (int i = 1; i < s.getLength(); i++) {
        const libconfig::Setting &pair = s[i];
        if (pair.getLength() != 2) {
            logNotAPair(pair.getLength());
            continue;
        }
        if (pair[0].getType() != libconfig::Setting::TypeString) {
            result = notAList();
            continue;
        }
        T fresh{};
        DataInitialValue<T>::apply(fresh);
        int r = readValue(pair[1], fresh);
        if (r < 0)
            result = r;
        set.variants[pair[0].c_str()] = std::move(fresh);
    }
    return result;
}

template <typename T> int ConfigReader::initSet(ParamSet<T> &set, T &current) const
{
    const char *setter = set.initSetter.c_str();
    if (!variantConfig.getRoot().exists(setter)) {
        logInitSetterMissing(set.initSetter);
        return -ENOENT;
    }
    const libconfig::Setting &s = variantConfig.getRoot()[setter];
    std::string chosen = s.getType() == libconfig::Setting::TypeString ? s.c_str() : "";
    auto it = set.variants.find(chosen);
    if (it == set.variants.end()) {
        logVariantMissing(chosen, set.initSetter);
        return -EINVAL;
    }
    current = it->second;
    return 0;
}
