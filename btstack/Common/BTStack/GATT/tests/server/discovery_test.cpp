// The relay's database as a phone discovers it, at the smallest and the largest MTU.
#include "server_bench.h"

#include <gtest/gtest.h>

#include <tuple>

namespace
{

using azurn_testing::Bytes;
namespace att = azurn_testing::att;

// Runs each test on a relay database registered afresh, at the MTU given as parameter. Most tests
// send requests through walk, which repeats them over a handle range while a lambda unpacks each
// response and returns the last handle it covered. The unpacked lists are then compared with the
// handle layout computed from an index.
class Discovery : public server_bench::ServerBench, public ::testing::WithParamInterface<uint16_t>
{
  protected:
    void SetUp() override
    {
        ServerBench::SetUp();
        ASSERT_EQ(azurn_testing::register_relay_database(), 0u);
        // A link starts at the minimum MTU, so only the larger parameter needs an exchange, and it
        // must come before any response longer than 23 bytes.
        if (GetParam() != BT_ATT_MTU_MIN)
            exchange_mtu(GetParam());
    }

    static uint16_t u16(const Bytes &b, size_t at)
    {
        // ATT sends the low byte first: {0x90, 0x00} gives 0x0090, which is 144. The caller must
        // make sure that at + 1 is inside b.
        return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
    }
    // A client's walk: requests from start on until Attribute Not Found; each response's
    // items of the given size are handed to item, which gives the handle to go on after.
    template <typename Item>
    void walk(uint8_t opcode, uint16_t start, uint16_t end, Bytes type, Item item)
    {
        for (int guard = 0; start <= end; ++guard) {
            // A failed ASSERT leaves walk only, not the calling test, so callers check the number
            // of collected items before indexing them. The guard also ends a walk whose item keeps
            // returning the same handle.
            ASSERT_LT(guard, 400) << "walk did not end";
            const Bytes got = answer(encode(opcode, {start, end}, type));
            const att::Pdu pdu = att::decode(got);
            if (pdu.opcode == 0x01) {
                EXPECT_EQ(pdu.fields, (std::vector<uint32_t>{opcode, start, 0x0A}));
                return;
            }
            ASSERT_LE(got.size(), GetParam());
            const uint16_t last = item(pdu);
            // 0xFFFF + 1 would wrap to 0 in 16 bits, and 0 <= end would start the walk again from
            // the bottom.
            if (last == 0xFFFF)
                return;
            start = static_cast<uint16_t>(last + 1);
        }
    }
};

TEST_P(Discovery, PrimaryServicesComeWithTheirGroupEnds)
{
    std::vector<std::tuple<uint16_t, uint16_t, BLP_ATT_UUID>> services;
    walk(0x10, 1, 0xFFFF, {0x00, 0x28}, [&](const att::Pdu &p) {
        // The first field is the size of each item: 2 bytes of start handle, 2 of end handle and
        // 16 of UUID. At MTU 23 one item fits (2 + 20 = 22); at 517 all five fit in 102 bytes.
        const size_t size = p.fields[0];
        EXPECT_EQ(size, 20u);
        uint16_t last = 0;
        for (size_t at = 0; at + size <= p.tail.size(); at += size) {
            BLP_ATT_UUID u{};
            BLP_ATT_CreateUUID128_FromU8(&u, p.tail.data() + at + 4, 0);
            services.emplace_back(u16(p.tail, at), u16(p.tail, at + 2), u);
            // The group's end is kept, not its start, so the next request skips the service's
            // contents: after 32 to 127 the walk goes on at 128 and finds 144.
            last = u16(p.tail, at + 2);
        }
        return last;
    });
    // The last service's group is open and ends at 0xFFFF, so this walk finishes without an
    // Attribute Not Found.
    const std::vector<std::pair<uint16_t, uint16_t>> ranges = {
        {32, 127}, {144, 240}, {272, 280}, {288, 296}, {304, 0xFFFF}};
    const uint16_t uuids[] = {0xFA00, 0xFB00, 0xFD21, 0xFD51, 0xFE00};
    ASSERT_EQ(services.size(), ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::get<0>(services[i]), ranges[i].first);
        EXPECT_EQ(std::get<1>(services[i]), ranges[i].second);
        const BLP_ATT_UUID expected = azurn_testing::relay_uuid(uuids[i]);
        EXPECT_EQ(BLP_ATT_UUID_Equal(&std::get<2>(services[i]), &expected), 1u);
    }
    // A group type other than a service is refused.
    EXPECT_EQ(answer(encode(0x10, {1, 0xFFFF}, {0x03, 0x28})), error_response(0x10, 1, 0x10));
}

TEST_P(Discovery, CharacteristicDeclarationsGiveTheirPropertiesAndValueHandles)
{
    // Declaration handle -> {properties, value handle, UUID value}.
    std::vector<std::tuple<uint16_t, uint8_t, uint16_t, uint16_t>> found;
    walk(0x08, 32, 240, {0x03, 0x28}, [&](const att::Pdu &p) {
        const size_t size = p.fields[0];
        EXPECT_EQ(size, 21u);
        uint16_t last = 0;
        for (size_t at = 0; at + size <= p.tail.size(); at += size) {
            last = u16(p.tail, at);
            // An item holds the handle (2 bytes), properties (1), value handle (2) and UUID (16),
            // 21 in all. The 16-bit part of a relay UUID sits at bytes 12 and 13 of its
            // little-endian form, hence at + 17.
            found.emplace_back(last, p.tail[at + 2], u16(p.tail, at + 3), u16(p.tail, at + 5 + 12));
        }
        return last;
    });
    ASSERT_EQ(found.size(), 64u);
    // Characteristics are three handles apart in both services. For i = 31 the declarations are
    // 126 and 238; value 127 closes the first group, while value 239 is followed by the descriptor
    // at 240.
    for (uint16_t i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[i], std::make_tuple(uint16_t(33 + 3 * i), uint8_t(0x04),
                                            uint16_t(34 + 3 * i), uint16_t(0xFA00 + i)));
        EXPECT_EQ(found[32 + i], std::make_tuple(uint16_t(145 + 3 * i), uint8_t(0x10),
                                                 uint16_t(146 + 3 * i), uint16_t(0xFB00 + i)));
    }
}

TEST_P(Discovery, FindInformationListsEachConfigurationDescriptor)
{
    std::vector<std::pair<uint16_t, uint16_t>> found; // handle, 16-bit type (0 for 128-bit)
    walk(0x04, 145, 240, {}, [&](const att::Pdu &p) {
        // Format 1 means 16-bit types, 2 + 2 bytes an item; otherwise the type has 128 bits, 2 +
        // 16 bytes.
        const size_t size = p.fields[0] == 1 ? 4 : 18;
        uint16_t last = 0;
        for (size_t at = 0; at + size <= p.tail.size(); at += size) {
            last = u16(p.tail, at);
            found.emplace_back(last, size == 4 ? u16(p.tail, at + 2) : 0);
        }
        return last;
    });
    // Handles 145 to 240 are all in use: 32 characteristics of declaration, value and
    // configuration descriptor.
    ASSERT_EQ(found.size(), 96u);
    for (uint16_t i = 0; i < 32; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(found[3 * i], std::make_pair(uint16_t(145 + 3 * i), uint16_t(0x2803)));
        EXPECT_EQ(found[3 * i + 1], std::make_pair(uint16_t(146 + 3 * i), uint16_t(0)));
        EXPECT_EQ(found[3 * i + 2], std::make_pair(uint16_t(147 + 3 * i), uint16_t(0x2902)));
    }
}

TEST_P(Discovery, TheFreeHandlesHaveNoAttribute)
{
    // 35 and 38 are the unused third handles of the first two write characteristics, 128 lies
    // between two groups, and 307 is inside the last service.
    for (uint16_t h : {35, 38, 128, 307}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(answer(encode(0x0A, {h})), error_response(0x0A, h, 0x01));
        EXPECT_EQ(answer(encode(0x04, {h, h})), error_response(0x04, h, 0x0A));
    }
    // The update service's layout around the free handle.
    EXPECT_EQ(att::decode(answer(encode(0x04, {304, 310}))).opcode, 0x05);
    // 306 exists but is not readable, so it gives Read Not Permitted and not the Invalid Handle of
    // a free one.
    EXPECT_EQ(answer(encode(0x0A, {306})), error_response(0x0A, 306, 0x02));
    EXPECT_EQ(att::decode(answer(encode(0x0A, {309}))).opcode, 0x0B);
}

INSTANTIATE_TEST_SUITE_P(Mtu, Discovery, ::testing::Values(23, 517));

} // namespace
