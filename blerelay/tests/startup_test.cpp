// The start-up's readings of the board: the BD address, the friendly name, the product type.
#include "app_main.h"
#include "relay_state.h"

#include "kutils/sys_prop.h"
#include "platform_threads.h"
#include "qlog/qlog.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// The pairs are packed from the right: the last two make words[0], so 12:34:56:78:9A:BC gives
// 0x9ABC, 0x5678, 0x1234. Upper and lower case digits both parse and white space around the
// address is skipped, while text of white space alone is reported like an empty property, not like
// a malformed address.
TEST(RelayStartup, BtAddressIsSixPairsBetweenWhiteSpace)
{
    struct Case {
        const char *text;
        int parsed;
        uint16_t words[3];
        const char *log;
    } cases[] = {
        {" \t12:34:56:78:9A:BC\n",
         1,
         {0x9ABC, 0x5678, 0x1234},
         "AppHardwareGetBtAddress: Bluetooth address 12:34:56:78:9A:BC"},
        {"a0:b1:c2:d3:e4:f5", 1, {0xE4F5, 0xC2D3, 0xA0B1}, nullptr},
        {"12:34:56:78:9A", 0, {}, "AppHardwareGetBtAddress: Invalid bluetooth address"},
        {"not an address", 0, {}, "AppHardwareGetBtAddress: Invalid bluetooth address"},
        {" \n", 0, {}, "AppHardwareGetBtAddress: property ro.btaddress is empty or do not exist"},
        {"", 0, {}, "AppHardwareGetBtAddress: property ro.btaddress is empty or do not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // Two neighbouring rows expect the same message, so without this the second would pass on
        // what the first one logged.
        qlog_record_clear();
        uint16_t words[3] = {};
        ASSERT_EQ(AppHardwareParseBtAddress(c.text, words), c.parsed);
        // After a failed parse the words are left unchecked; callers get no values to rely on from
        // these rows.
        if (c.parsed == 1) {
            EXPECT_EQ(words[0], c.words[0]);
            EXPECT_EQ(words[1], c.words[1]);
            EXPECT_EQ(words[2], c.words[2]);
        }
        if (c.log != nullptr) {
            EXPECT_TRUE(qlog_record_logged(c.log));
        }
    }
}

TEST(RelayStartup, FriendlyNameKeepsSixtyThreeCharactersAndSurvivesAnEmptyProperty)
{
    testing_drivers::start_platform_threads();
    EXPECT_STREQ(AppMainFriendlyName(), "Wheelix");
    qlog_record_clear();
    // The property is still unset here, so the reading has to log that and leave the earlier name
    // in place.
    AppMainReadBtFriendlyName();
    EXPECT_STREQ(AppMainFriendlyName(), "Wheelix");
    EXPECT_TRUE(qlog_record_logged(
        "AppMainReadBtFriendlyName: property bt.friendlyname is empty or do not exist"));

    // Seven of the seventy characters are cut: the name that comes back holds 63.
    const std::string seventy(70, 'n');
    ASSERT_EQ(sys_prop_set("bt.friendlyname", seventy.c_str()), 0);
    AppMainReadBtFriendlyName();
    EXPECT_EQ(std::string(AppMainFriendlyName()), seventy.substr(0, 63));
}

// An unexpected variant or hardware, such as 5/3 or 9/0, still yields APP_PRODUCT_WHEELIX, the
// same type as hardware 4, so the log line is what tells the fallback from a real match.
TEST(RelayStartup, ProductTypeOfHardwareAndVariant)
{
    struct Case {
        int hardware, variant;
        uint8_t type;
        const char *log;
    } cases[] = {
        {4, 0, APP_PRODUCT_WHEELIX, "AppMainGetMirelType : MIRELPRIMO"},
        {5, 1, APP_PRODUCT_HAULET, "AppMainGetMirelType : MIRELNEXA - BRICK"},
        {5, 2, APP_PRODUCT_AQUILO, "AppMainGetMirelType : MIRELNEXA - AQUILO"},
        {5, 3, APP_PRODUCT_WHEELIX, "AppMainGetMirelType : MIRELNEXA - Unexpected nexatype 3"},
        {5, 4, APP_PRODUCT_NOXLET, "AppMainGetMirelType : MIRELNEXA - LIGHT"},
        {6, 0, APP_PRODUCT_TAZZO, "AppMainGetMirelType : MIREL3"},
        {7, 0, APP_PRODUCT_KAVEL, "AppMainGetMirelType : SOAREL"},
        {9, 0, APP_PRODUCT_WHEELIX, "AppMainGetMirelType+129 Unexpected hardware : 9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.hardware) + "/" + std::to_string(c.variant));
        qlog_record_clear();
        EXPECT_EQ(AppMainMirelTypeOf(c.hardware, c.variant), c.type);
        EXPECT_TRUE(qlog_record_logged(c.log));
    }
}

} // namespace
