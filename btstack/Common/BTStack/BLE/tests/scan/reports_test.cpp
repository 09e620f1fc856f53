/*
 * Drives LE GAP's handling of advertising reports from the raw HCI event to the application. A
 * case builds reports, packs them into one event and passes it to the module through deliver. The
 * outcome is read in three places: the records in BleGapContext, the devices the scan callback
 * copied into found(), and the log. A device can have a record without being delivered, so the
 * first two counts may differ. Both add up within a case, which makes the order of its deliveries
 * matter.
 */
#include "scan_bench.h"

#include "azurn_log.h"

namespace
{

using azurn_testing::ad_structure;
using scan_bench::AdvertisingReport;
using scan_bench::Bytes;
using scan_bench::cat;
using scan_bench::flags;
using scan_bench::found;
using scan_bench::report;

Bytes uuid16s(std::initializer_list<uint16_t> uuids)
{
    Bytes b;
    for (uint16_t u : uuids) {
        b.push_back(static_cast<uint8_t>(u));
        b.push_back(static_cast<uint8_t>(u >> 8));
    }
    return ad_structure(0x03, b);
}
uint16_t uuid16_of(const BLP_ATT_UUID &u)
{
    // The 16-bit UUID sits inside the 128-bit form at bytes 12 and 13, low byte first: 0x180F is
    // 0x0F, then 0x18.
    return static_cast<uint16_t>(u.value[12] | u.value[13] << 8);
}

class Reports : public scan_bench::ScanBench
{
  protected:
    void SetUp() override
    {
        ScanBench::SetUp();
        enabled();
    }
};

TEST_F(Reports, TheReportCountIsChecked)
{
    // 25 reports without data fill an event; each makes a record.
    struct Case {
        size_t reports;
        size_t records;
    };
    // The refused counts come first because the list isn't emptied between cases: they must leave
    // 0 for the last to end at exactly 25. A report without data takes 10 bytes, so 25 make 250
    // and a 26th would pass the 255 an HCI event's parameters can hold.
    for (const Case &c : {Case{0, 0}, Case{26, 0}, Case{25, 25}}) {
        SCOPED_TRACE(c.reports);
        std::vector<AdvertisingReport> reports;
        for (size_t i = 0; i < c.reports; ++i)
            reports.push_back(report(static_cast<uint8_t>(i), {}, -50));
        deliver(azurn_testing::advertising_report_event(reports));
        EXPECT_EQ(BleGapContext.foundCount, c.records);
    }
    EXPECT_TRUE(logged("Advertising report contains invalid number of devices (0)"));
    EXPECT_TRUE(logged("Advertising report contains invalid number of devices (26)"));
}

TEST_F(Reports, AStructureRunningPastItsReportsDataEndsTheWalk)
{
    // The first report's name claims 12 bytes but its data holds 6: what follows in the event
    // is the second report's data, which must not become the first one's name.
    AdvertisingReport first = report(1, cat(flags(), Bytes{0x0C, 0x09, 'A'}));
    AdvertisingReport second =
        report(2, cat(flags(), ad_structure(0x09, {'S', 'E', 'C', 'O', 'N', 'D', '!', '!'})));
    deliver({first, second});
    ASSERT_EQ(found().size(), 2u);
    EXPECT_STREQ(found()[0].name, "");
    EXPECT_STREQ(found()[1].name, "SECOND!!");
    EXPECT_TRUE(logged("Advertising packet has invalid field length (12)"));
}

TEST_F(Reports, AnEventShorterThanItsLengthsIsReadOnlyAsFarAsItGoes)
{
    AdvertisingReport r = report(1, cat(flags(), ad_structure(0x09, {'N', 'A', 'M', 'E'})));
    Bytes event = azurn_testing::advertising_report_event({r});
    // The name structure is 05 09 N A M E with the RSSI after it, so 05 09 N is left: a length of
    // five where two bytes remain. The Flags before it still reach the record.
    event.erase(event.end() - 4, event.end()); // the name cut, and the RSSI
    deliver(event);
    EXPECT_TRUE(found().empty()) << "no RSSI: nothing delivered";
    ASSERT_EQ(BleGapContext.foundCount, 1);
    EXPECT_EQ(BleGapContext.foundDevices[0].flags, 0x06);
    EXPECT_STREQ(BleGapContext.foundDevices[0].name, "");
    EXPECT_TRUE(logged("invalid field length"));
}

TEST_F(Reports, MoreThanTenUuidsAreCutWithAWarningAndItsRepeat)
{
    // Flags of 3 bytes and two lists of 14 fill the 31 bytes of advertising data exactly. The
    // limit counts across structures: 1 to 10 are kept in order, 11 and 12 are cut.
    deliver({report(
        1, cat(cat(flags(), uuid16s({1, 2, 3, 4, 5, 6})), uuid16s({7, 8, 9, 10, 11, 12})))});
    ASSERT_EQ(found().size(), 1u);
    EXPECT_EQ(found()[0].uuidCount, 10);
    EXPECT_EQ(uuid16_of(found()[0].uuids[9]), 10);
    // One warning per UUID cut: the second is counted as the first's repeat.
    azurn_log_flush_repeats();
    std::vector<std::string> warnings;
    for (const std::string &line : testing_drivers::logged("BT_BLE_GAP"))
        if (line.find("too many UUIDs") != std::string::npos)
            warnings.push_back(line);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[1], "\"" + warnings[0] + "\" repeated 1 times");
}

TEST_F(Reports, FieldsAsATable)
{
    const Bytes u128{0x8b, 0x87, 0x46, 0x60, 0x7f, 0x0c, 0xe2, 0xa2,
                     0xd4, 0x44, 0x44, 0x43, 0x00, 0xfa, 0x35, 0x9e};
    const Bytes data =
        cat(cat(cat(flags(0x02), ad_structure(0x07, u128)), ad_structure(0x0A, {0xF8})),
            cat(ad_structure(0x08, {'r'}), ad_structure(0x19, {0x41, 0x03})));
    ASSERT_LE(data.size(), 31u);
    deliver({report(1, data, -42)});
    ASSERT_EQ(found().size(), 1u);
    const BLE_GAP_FOUND_DEVICE &d = found()[0];
    EXPECT_EQ(d.flags, 0x02);
    EXPECT_EQ(d.bredrSupported, 1);
    EXPECT_EQ(d.uuidCount, 1);
    EXPECT_EQ(d.uuids[0].type, BLP_ATT_UUID_128);
    EXPECT_EQ(Bytes(d.uuids[0].value, d.uuids[0].value + 16), u128);
    EXPECT_EQ(d.uuidSources[0], 0);
    EXPECT_EQ(d.uuidSources[1], 0xFF);
    // 0xF8 is read as a signed byte: 248 - 256 = -8.
    EXPECT_EQ(d.txPower, -8);
    EXPECT_STREQ(d.name, "r");
    EXPECT_EQ(d.completeName, 0);
    EXPECT_EQ(d.appearance, 0x0341);
    EXPECT_EQ(d.rssi, -42);
    EXPECT_EQ(d.appField, 0xFFFF);
    EXPECT_EQ(d.userHandle, 0xFFFF);
    // Malformed sizes are warned about and skipped.
    const Bytes bad = cat(cat(flags(), ad_structure(0x01, {1, 2})),
                          cat(ad_structure(0x03, {1, 2, 3}), ad_structure(0xFF, {})));
    // The bad sizes share one report, so the warnings for the later fields show that the walk went
    // on past the earlier ones. It can, because each structure's own length is right and only the
    // size of its content is wrong for its type.
    deliver({report(2, cat(bad, cat(ad_structure(0x0A, {1, 2}), ad_structure(0x19, {1}))))});
    for (const char *w :
         {"FLAGS field has invalid size", "BTH_EIR_UUID16 has invalid data size (3)",
          "MANUFACTURER SPECIFIC field contains no data", "TX POWER field has invalid size",
          "APPEARANCE field has invalid size"}) {
        SCOPED_TRACE(w);
        EXPECT_TRUE(logged(w));
    }
}

TEST_F(Reports, AScanResponseMergesAndALaterAdvertisementClearsItsUuids)
{
    deliver({report(1, cat(flags(), uuid16s({0x180F})))});
    // Type 4 is a scan response. It has no Flags of its own, yet it is delivered on those the
    // advertisement gave; its two UUIDs follow the first, and each UUID's source is the type of
    // the report that brought it.
    deliver({report(1, uuid16s({0x1800, 0x1801}), -60, 4)});
    ASSERT_EQ(found().size(), 2u);
    EXPECT_EQ(found()[1].uuidCount, 3);
    EXPECT_EQ(found()[1].uuidSources[0], 0);
    EXPECT_EQ(found()[1].uuidSources[2], 4);
    deliver({report(1, flags())});
    ASSERT_EQ(found().size(), 3u);
    EXPECT_EQ(found()[2].uuidCount, 0);
    // A scan response from a device never advertised creates nothing.
    deliver({report(9, uuid16s({0x1800}), -60, 4)});
    EXPECT_EQ(found().size(), 3u);
    EXPECT_EQ(BleGapContext.foundCount, 1);
}

TEST_F(Reports, OnlyDiscoverableFlagsDeliver)
{
    // All three get a record, but only 0x01, limited discoverable, is delivered: 0x04 sets neither
    // discoverable bit and the second report has no Flags.
    deliver({report(1, flags(0x04)), report(2, ad_structure(0x09, {'x', 'y'})),
             report(3, flags(0x01))});
    ASSERT_EQ(found().size(), 1u);
    EXPECT_EQ(found()[0].address.addr[0], 3);
    EXPECT_EQ(found()[0].bredrSupported, 1);
    // An advertisement without Flags from a known device makes it undiscoverable.
    deliver({report(3, ad_structure(0x09, {'x', 'y'}))});
    EXPECT_EQ(found().size(), 1u);
    EXPECT_EQ(BleGapContext.foundCount, 3);
}

TEST_F(Reports, TheSameReportTwiceCallsTwiceAReportWithoutDataOnlyOnANewRssi)
{
    deliver({report(1, flags(), -60)});
    deliver({report(1, flags(), -60)});
    EXPECT_EQ(found().size(), 2u);
    // The RSSI has to repeat the -60 already recorded: the empty report then brings nothing new
    // and no third call follows.
    deliver({report(1, {}, -60)});
    EXPECT_EQ(found().size(), 2u);
}

TEST_F(Reports, TheListHoldsAtMost255Devices)
{
    // 14 events of 19 make 266 different addresses, told apart by i and e, so the last 11 find the
    // list full and are neither recorded nor delivered.
    for (int e = 0; e < 14; ++e) { // 19 reports with Flags fill an event
        std::vector<AdvertisingReport> reports;
        for (int i = 0; i < 19; ++i) {
            AdvertisingReport r = report(static_cast<uint8_t>(i), flags());
            r.address[1] = static_cast<uint8_t>(e);
            reports.push_back(r);
        }
        deliver(reports);
    }
    EXPECT_EQ(BleGapContext.foundCount, 255);
    EXPECT_EQ(found().size(), 255u);
}

TEST_F(Reports, ABondedPeerWithANewResolvableAddressKeepsOneRecord)
{
    const uint8_t irk[16] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28,
                             0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x2E, 0x2F, 0x30};
    scan_bench::bonded_user(40, irk);
    // The top two bits of 0x45 are 01, the mark of a resolvable private address. The two addresses
    // differ in the random part's last byte and in the hash made from it, so only the key links
    // them.
    const BLE_GAP_ADDRESS first = scan_bench::resolvable_address(irk, 0x45, 0, 0);
    const BLE_GAP_ADDRESS second = scan_bench::resolvable_address(irk, 0x45, 0, 0x77);
    AdvertisingReport r = report(1, flags());
    r.addressType = 1;
    memcpy(r.address, first.addr, 6);
    deliver({r});
    memcpy(r.address, second.addr, 6);
    r.rssi = -70;
    deliver({r});
    EXPECT_EQ(BleGapContext.foundCount, 1);
    ASSERT_EQ(found().size(), 2u);
    EXPECT_EQ(found()[1].userHandle, 40);
    EXPECT_EQ(Bytes(found()[1].address.addr, found()[1].address.addr + 6),
              Bytes(first.addr, first.addr + 6))
        << "the record keeps the address it was found at";
}

TEST_F(Reports, NoCallbackDropsTheEvent)
{
    // Removed after scanning was confirmed, so the missing callback alone stops the event, before
    // a record is made.
    BLE_GAP_SetScanningCb(nullptr);
    deliver({report(1, flags())});
    EXPECT_TRUE(logged("Advertising report received, but no application callback defined"));
    EXPECT_EQ(BleGapContext.foundCount, 0);
}

} // namespace
