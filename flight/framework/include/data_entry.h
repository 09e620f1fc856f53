// A telemetry entry: one scalar variable of the engine, named for recording.
#pragma once

#include <telemex/producer.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

class DataEntryBase
{
  public:
    DataEntryBase(const std::string &name, int32_t entryType) : name(name), entryType(entryType) {}
    virtual ~DataEntryBase() = default;
    DataEntryBase(const DataEntryBase &) = delete;
    DataEntryBase &operator=(const DataEntryBase &) = delete;

    virtual const char *getTypeName() const { return "TYPES_INVALID"; }
    virtual float getValueAsFloat() const = 0;
    virtual void setValueFromFloat(const float *value) = 0;
    virtual int32_t registerInTelemetry(telemetry::Producer *producer) = 0;

    const std::string name;
    const int32_t entryType;

  protected:
    // The one registration call of an entry: the variable, once, without flags or time stamp.
    int32_t registerAddress(telemetry::Producer *producer, const void *address, int type,
                            size_t size) const;
};

// Float to integer toward zero. NaN and values beyond the range, which nothing relies on,
// give 0 or the nearest bound rather than undefined behaviour.
template <typename I> I floatToInteger(float value)
{
    using Limits = std::numeric_limits<I>;
    if (std::isnan(value))
        return 0;
    if (value <= static_cast<float>(Limits::min()))
        return Limits::min();
    if (value >= static_cast<float>(Limits::max()))
        return Limits::max();
    return static_cast<I>(value);
}

// What recording knows of each variable type: its tag, its names and telemetry type, and how
// it converts to and from a float.
template <typename T> struct DataEntryType;

template <> struct DataEntryType<unsigned char> {
    static constexpr int32_t entryType = 7;
    static constexpr const char *typeName = "TYPES_UINT8";
    static constexpr int telemetryType = 1;
    static float toFloat(const unsigned char &v) { return v; }
    static unsigned char fromFloat(float v)
    {
        return static_cast<unsigned char>(floatToInteger<uint32_t>(v) & 0xff);
    }
};

template <> struct DataEntryType<bool> {
    static constexpr int32_t entryType = 1;
    static constexpr const char *typeName = "TYPES_BOOL";
    static constexpr int telemetryType = 0;
    // The stored byte itself, whatever was written into it.
    static float toFloat(const bool &v) { return *reinterpret_cast<const unsigned char *>(&v); }
    static bool fromFloat(float v) { return !(v == 0.0f); }
};

template <> struct DataEntryType<unsigned int> {
    static constexpr int32_t entryType = 9;
    static constexpr const char *typeName = "TYPES_UINT32";
    static constexpr int telemetryType = 5;
    static float toFloat(const unsigned int &v) { return static_cast<float>(v); }
    static unsigned int fromFloat(float v) { return floatToInteger<unsigned int>(v); }
};

template <> struct DataEntryType<double> {
    static constexpr int32_t entryType = 3;
    static constexpr const char *typeName = "TYPES_DOUBLE";
    static constexpr int telemetryType = 10;
    static float toFloat(const double &v) { return static_cast<float>(v); }
    static double fromFloat(float v) { return v; }
};

template <> struct DataEntryType<float> {
    static constexpr int32_t entryType = 2;
    static constexpr const char *typeName = "TYPES_FLOAT";
    static constexpr int telemetryType = 9;
    static float toFloat(const float &v) { return v; }
    static float fromFloat(float v) { return v; }
};

template <> struct DataEntryType<long long> {
    static constexpr int32_t entryType = 6;
    static constexpr const char *typeName = "TYPES_INT64";
    static constexpr int telemetryType = 8;
    static float toFloat(const long long &v) { return static_cast<float>(v); }
    static long long fromFloat(float v) { return floatToInteger<long long>(v); }
};

// A 64-bit long (int64_t on a 64-bit host) records as its long long twin.
#if LONG_MAX == LLONG_MAX
template <> struct DataEntryType<long> : DataEntryType<long long> {
};
#endif

template <> struct DataEntryType<int> {
    static constexpr int32_t entryType = 5;
    static constexpr const char *typeName = "TYPES_INT32";
    static constexpr int telemetryType = 6;
    static float toFloat(const int &v) { return static_cast<float>(v); }
    static int fromFloat(float v) { return floatToInteger<int>(v); }
};

template <typename T> class DataEntry : public DataEntryBase
{
  public:
    DataEntry(const std::string &name, T *variable)
        : DataEntryBase(name, DataEntryType<T>::entryType), variable(variable)
    {
    }

    const char *getTypeName() const override { return DataEntryType<T>::typeName; }
    float getValueAsFloat() const override { return DataEntryType<T>::toFloat(*variable); }
    void setValueFromFloat(const float *value) override
    {
        *variable = DataEntryType<T>::fromFloat(*value);
    }
    int32_t registerInTelemetry(telemetry::Producer *producer) override
    {
        return registerAddress(producer, variable, DataEntryType<T>::telemetryType, sizeof(T));
    }

    T *const variable;
};
