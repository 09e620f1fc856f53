/*
 * Tests the typed holders: their type codes and names, and whether they own the value they point
 * to. A holder given a variable only refers to it, while one made without a variable creates its
 * value and releases it. Codes, names and destruction are exercised through DataBase pointers.
 */
#include "data.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

// A cross-thread input wrapper, stored and checked as its element type.
template <typename T> struct CrossInput {
    // The virtual destructor gives the wrapper a layout unlike that of T, although it is
    // registered under T's type code.
    virtual ~CrossInput() = default;
    T value{};
};

struct PlainRecord {
    int a;
    float b;
};

} // namespace

// Makes the wrapper report the code and name of its element, so input below shows as uint8_t with
// code 73.
NIMBRAL_DATA_TYPE_AS(unsigned char, CrossInput<unsigned char>);
NIMBRAL_DATA_TYPE(VisionCarpetDetection, PlainRecord);

namespace
{

const DataKey key("legacy", "x");

// The holder keeps the address it is given, so the variable has to outlive the returned object.
template <typename T> std::unique_ptr<DataBase> bound(T *variable)
{
    return std::make_unique<Data<T>>(key, DataKind::Var, variable);
}

TEST(Data, TypeNamesAndCodes)
{
    float f = 0;
    // A const variable must get the same code as its plain type.
    const float cf = 0;
    const CrossInput<unsigned char> input;
    // The extra template arguments spell out Eigen's defaults, so this is the same type as
    // Matrix<bool,3,1> and must get the same name.
    Eigen::Matrix<bool, 3, 1, 0, 3, 1> flags;
    Eigen::Quaternion<float, 0> q;
    std::vector<float> list;

    struct Case {
        std::unique_ptr<DataBase> datum;
        DataTypeCode code;
        const char *name;
    };
    Case cases[] = {
        {bound(&f), DataTypeCode::Float, "float"},
        {bound(&cf), DataTypeCode::Float, "float"},
        {bound(&input), DataTypeCode::Uint8, "uint8_t"},
        {bound(&flags), DataTypeCode::MatrixBool3, "Matrix<bool,3,1>"},
        {bound(&q), DataTypeCode::Quaternionf, "Quaternion<float>"},
        {bound(&list), DataTypeCode::VectorFloat, "std::vector<float>"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.datum->typeCode, c.code) << c.name;
        EXPECT_EQ(static_cast<int>(c.datum->typeCode), static_cast<int>(c.code));
        EXPECT_EQ(c.datum->typeName(), c.name);
        EXPECT_EQ(c.datum->unusedAllowed, 0);
    }
    EXPECT_EQ(static_cast<int>(DataTypeCode::Float), 63);
    EXPECT_EQ(static_cast<int>(DataTypeCode::Uint8), 73);
    // The name comes from the derived holder; a bare DataBase answers "invalid" even with a valid
    // code.
    EXPECT_EQ(DataBase(DataTypeCode::Float, key, DataKind::Var).typeName(), "invalid");
}

TEST(Data, TypeTableHasEveryNameOnceAndNothingElse)
{
    int named = 0;
    // Starting at -1 and running to 127 covers gaps and codes beyond the table, which must all
    // give "invalid" for the count to come out at 63.
    for (int code = -1; code < 128; code++)
        if (std::string(dataTypeName(static_cast<DataTypeCode>(code))) != "invalid")
            named++;
    EXPECT_EQ(named, 63);
    const std::pair<int, const char *> spots[] = {
        {0, "AlertMessages"},
        {11, "CutOutStruct"},
        {23, "HAL_acquisition_t"},
        {53, "VectorPolynomialVoltageCompensation"},
        {59, "demo_data_t"},
        {66, "int64_t"},
        {67, "int8_t"},
        {70, "uint16_t"},
        {74, "Matrix<bool,3,1>"},
        {89, "Quaternion<float>"},
        {94, "ParamSet<ParamSet<float>>"},
        {95, "ParamSet<ParamSet<ParamSet<CutOutStruct>>>"},
        {2, "invalid"},
        {87, "invalid"},
    };
    for (const auto &[code, name] : spots)
        EXPECT_STREQ(dataTypeName(static_cast<DataTypeCode>(code)), name) << code;
}

TEST(Data, OwnedHolderOwnsItsValueBoundHolderDoesNot)
{
    Eigen::VectorXf outside = Eigen::VectorXf::Constant(4, 2.5f);
    {
        // The inner scope destroys the holder before outside is read again, so a holder that
        // deleted a bound value would show up in the checks that follow.
        Data<Eigen::VectorXf> holder(key, DataKind::Config, &outside);
        EXPECT_FALSE(holder.owned);
        EXPECT_EQ(holder.value, &outside);
        EXPECT_EQ(holder.kind, DataKind::Config);
        EXPECT_EQ(holder.key.path, "legacy/x");
    }
    ASSERT_EQ(outside.size(), 4);
    EXPECT_EQ(outside(3), 2.5f);

    // The leak checker of the sanitised build catches an owned value left behind.
    auto owned = std::make_unique<Data<Eigen::VectorXf>>(key, DataKind::Var);
    EXPECT_TRUE(owned->owned);
    EXPECT_EQ(owned->value->size(), 0);
    owned->value->resize(1000);
    // Deleting through the base pointer releases the 1000 floats only if the DataBase destructor
    // is virtual.
    std::unique_ptr<DataBase> base = std::move(owned);
    base.reset();

    // PlainRecord has no initialisers of its own, so the zeros must come from the way the holder
    // creates its value.
    auto record = std::make_unique<Data<PlainRecord>>(key, DataKind::Var);
    EXPECT_EQ(record->value->a, 0);
    EXPECT_EQ(record->value->b, 0.0f);
    EXPECT_EQ(record->typeName(), "VisionCarpetDetection");
}

} // namespace
