// The qualification databases as a peer finds and reads them, and the presentation-format
// generator.
#include "service_bench.h"

#include "blp_gatt_qualif.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

using azurn_testing::Bytes;
using azurn_testing::cat;

// Looks at each database from the peer's side: the helpers send ATT requests and decode the
// answers, so the checks cover what the server really gives out, not its internal tables.
class Qualif : public service_bench::ServiceBench
{
  protected:
    // Every attribute's handle and type (16-bit types, 0x10000 + the NNNN of a 128-bit one).
    std::vector<std::pair<uint16_t, uint32_t>> attributes()
    {
        std::vector<std::pair<uint16_t, uint32_t>> out;
        // The start is wider than a handle so that the step past 0xFFFF gives 0x10000 and ends the
        // loop; 16 bits would wrap to 0.
        for (uint32_t start = 1; start <= 0xFFFF;) {
            const azurn_testing::att::Pdu p =
                azurn_testing::att::decode(answer(encode(0x04, {start, 0xFFFF})));
            // Anything but a Find Information response ends the walk, such as the error that says
            // no attribute is left.
            if (p.opcode != 0x05)
                break;
            // Format 1 pairs a 2-byte handle with a 2-byte type, 4 bytes in all; the other has a
            // 16-byte type, so 18. A response holds one format only, so mixed types take several
            // requests.
            const size_t size = p.fields[0] == 1 ? 4 : 18;
            for (size_t at = 0; at + size <= p.tail.size(); at += size) {
                const uint8_t *e = p.tail.data() + at;
                // A 128-bit UUID is sent low byte first, which puts NNNN at bytes 14 and 15 of the
                // entry. With NNNN 0xB001 the result is 0x1B001, which cannot equal a 16-bit type.
                out.emplace_back(static_cast<uint16_t>(e[0] | e[1] << 8),
                                 size == 4 ? static_cast<uint32_t>(e[2] | e[3] << 8)
                                           : 0x10000u | static_cast<uint32_t>(e[14] | e[15] << 8));
            }
            start = out.back().first + 1u;
        }
        return out;
    }
    // The handle of the n-th attribute of the type (from 0).
    uint16_t handle_of(uint32_t type, size_t n = 0)
    {
        // The count goes down only on a matching type, so n = 1 passes over the first match and
        // returns the second.
        for (const auto &[handle, t] : attributes())
            if (t == type && n-- == 0)
                return handle;
        ADD_FAILURE() << "no attribute of type " << type;
        return 0;
    }
    // The whole value, by Read and Read Blob requests.
    Bytes read_long(uint16_t handle)
    {
        Bytes value;
        // At the minimum MTU of 23 an answer carries up to 22 bytes, and a shorter one is the
        // last. A value of 512 bytes takes 23 full answers and one of 6, well within the 64
        // allowed.
        for (int guard = 0; guard < 64; ++guard) {
            const Bytes got =
                answer(value.empty() ? encode(0x0A, {handle})
                                     : encode(0x0C, {handle, static_cast<uint32_t>(value.size())}));
            if (got.empty() || (got[0] != 0x0B && got[0] != 0x0D))
                break;
            value.insert(value.end(), got.begin() + 1, got.end());
            if (got.size() < BT_ATT_MTU_MIN)
                break;
        }
        return value;
    }
    static std::vector<uint32_t> uuids(const std::vector<std::vector<uint32_t>> &services)
    {
        std::vector<uint32_t> out;
        // Each service is its first handle, last handle and UUID, so index 2 is the UUID.
        for (const auto &s : services)
            out.push_back(s[2]);
        return out;
    }
};

TEST_F(Qualif, TheSmallDatabaseHoldsGapGattAndOneTestService)
{
    BLP_GATT_Qualif_SmallDatabaseCreate();
    EXPECT_EQ(uuids(primary_services()), (std::vector<uint32_t>{0x1800, 0x1801, 0xA00B}));
    const std::string name = "Test Database";
    EXPECT_EQ(read(handle_of(0x2A00)), cat({0x0B}, Bytes(name.begin(), name.end())));
}

TEST_F(Qualif, LargeDatabaseOneGuardsItsValues)
{
    BLP_GATT_Qualif_LargeDatabase1Create();
    // This value and the next are refused with different ATT errors: 0x05 for insufficient
    // authentication and 0x08 for insufficient authorization.
    const uint16_t encrypted = handle_of(0xB001);
    // An unpaired link: the server asks for authentication first.
    EXPECT_EQ(read(encrypted), error_response(0x0A, encrypted, 0x05));
    const uint16_t authorized = handle_of(0xB016);
    EXPECT_EQ(read(authorized), error_response(0x0A, authorized, 0x08));
    EXPECT_EQ(read(handle_of(0xB008)), (Bytes{0x0B, 0x08}));

    const Bytes blob = read_long(handle_of(0xB002));
    ASSERT_EQ(blob.size(), 512u);
    EXPECT_EQ(std::string(blob.end() - 12, blob.end()), "123456789012");
    EXPECT_EQ(std::string(blob.begin(), blob.begin() + 10), "1111122222");
    // The GAP service it creates with the test values.
    EXPECT_EQ(read(handle_of(0x2A04)),
              (Bytes{0x0B, 0x64, 0x00, 0xC8, 0x00, 0x00, 0x00, 0xD0, 0x07}));
}

TEST_F(Qualif, LargeDatabasesTwoAndThreeEndAtTheLastHandles)
{
    BLP_GATT_Qualif_LargeDatabase2Create();
    auto services = primary_services();
    ASSERT_FALSE(services.empty());
    // The last service fills 0xFFFD to 0xFFFF, so its value sits on the highest handle there is.
    // In the third database the service declaration alone takes 0xFFFF.
    EXPECT_EQ(services.back(), (std::vector<uint32_t>{0xFFFD, 0xFFFF, 0xA00E}));
    EXPECT_EQ(read(0xFFFF), (Bytes{0x0B, 0x0D}));

    service_bench::fresh_services();
    // The server is rebuilt so that the third database starts from an empty one, and the link is
    // announced again because the new server has not seen it.
    BLP_GATT_ServerDestroy();
    BLP_GATT_ServerInit();
    BLP_GATT_Server_ConnectCb(conn_, att_bench::kUser, BTH_CTRLR_TYPE_LE, BT_ATT_MTU_MIN);
    BLP_GATT_Qualif_LargeDatabase3Create();
    services = primary_services();
    ASSERT_FALSE(services.empty());
    EXPECT_EQ(services.back(), (std::vector<uint32_t>{0xFFFF, 0xFFFF, 0xA00E}));
    EXPECT_EQ(uuids(services).front(), 0xA00Bu);
}

TEST_F(Qualif, TheGeneratorWritesAValueOfTheFormat)
{
    BLP_GATT_Qualif_LargeDatabase1Create();
    const uint16_t value = handle_of(0xB005);
    const uint16_t format = handle_of(0x2904);
    // The second argument is one less than the format code: 0 writes 0x01, boolean, and 7 writes
    // 0x08, a 32-bit unsigned integer.
    BLP_GATT_Qualif_GeneratePresentationFormat(value, 0);
    const Bytes got = read(value);
    // The size includes the response opcode, so the value is one byte. Only its range is checked,
    // as a boolean may be 0 or 1.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_LE(got[1], 1);
    const Bytes descriptor = read(format);
    ASSERT_EQ(descriptor.size(), 8u);
    EXPECT_EQ(descriptor[1], 0x01);
    EXPECT_EQ(descriptor[2], 0x00) << "no exponent for a boolean";
    EXPECT_EQ(descriptor[5], 0x01) << "name space";

    // A 4-byte format on a fixed 1-byte value keeps one byte.
    BLP_GATT_Qualif_GeneratePresentationFormat(value, 7);
    EXPECT_EQ(read(value).size(), 2u);
    EXPECT_EQ(read(format)[1], 0x08);

    // Beyond the formats: only the log line.
    const Bytes before = read(value);
    BLP_GATT_Qualif_GeneratePresentationFormat(value, 27);
    char line[80];
    snprintf(line, sizeof line,
             "BLP_GATT_Qualif_GeneratePresentationFormat handle 0x%04X, format 28", value);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_GATT", line));
    EXPECT_EQ(read(value), before);
    // The descriptor still holds the format of the previous call, so the refused one changed
    // neither value nor descriptor.
    EXPECT_EQ(read(format)[1], 0x08);
    EXPECT_EQ(BLP_GATT_Qualif_WriteValue(0x7777, before.data(), 1), 0u);
    EXPECT_TRUE(testing_drivers::logged_containing(
        "BT_GATT", "QUALIF : failed to get the characteristic value"));
}

} // namespace
