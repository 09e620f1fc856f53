// A flight configuration file: input = its text. What libconfig accepts is walked setting by
// setting through every typed reader and the set reader, as the configuration manager reads
// whatever a file may hold under a parameter's name.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "config_reader.h"

namespace
{

constexpr int maxDepth = 16;

template <typename T> void readAs(const libconfig::Setting &s)
{
    T value{};
    ConfigReader::readSetting(s, value);
}

template <typename T> void readSetAs(const libconfig::Setting &s)
{
    ParamSet<T> set;
    ConfigReader::readSet(s, set);
}

void walk(const libconfig::Setting &s, int depth)
{
    readAs<bool>(s);
    readAs<int>(s);
    readAs<float>(s);
    readAs<uint32_t>(s);
    readAs<uint16_t>(s);
    readAs<Eigen::Vector2f>(s);
    readAs<Eigen::Vector3f>(s);
    readAs<Vector6f>(s);
    readAs<Eigen::Array2f>(s);
    readAs<Eigen::Array3f>(s);
    readAs<Eigen::VectorXf>(s);
    readAs<Matrix5f>(s);
    readAs<Matrix6f>(s);
    readAs<Eigen::MatrixXf>(s);
    readAs<std::string>(s);
    readAs<VectorPolynomialVoltageCompensation>(s);
    readAs<ControlGainsPID>(s);
    readAs<ControlGainsQuaternion>(s);
    readAs<MotorsParameters>(s);
    readAs<MotorsBrushModel>(s);
    readAs<VbatThresholds>(s);
    readAs<CutOutStruct>(s);
    readAs<BlackboxMode>(s);
    readSetAs<float>(s);
    readSetAs<Eigen::Array2f>(s);
    readSetAs<ControlGainsPID>(s);
    if (depth < maxDepth && s.isAggregate())
        for (int i = 0; i < s.getLength(); i++)
            walk(s[i], depth + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Includes would read other files: a configuration under test stands alone.
    const std::string text(reinterpret_cast<const char *>(data), size);
    if (text.find("@include") != std::string::npos)
        return 0;
    libconfig::Config config;
    try {
        config.readString(text);
    } catch (const libconfig::ConfigException &) {
        return 0;
    }
    walk(config.getRoot(), 0);
    return 0;
}
