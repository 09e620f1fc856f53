// LE users: the table's slots and handles, the dropped link of a full table, what is saved
// to the object store and loaded from it, and the name rules.
#include "le_bench.h"

#include <sys/stat.h>

namespace
{

using le_bench::Bytes;
using le_bench::Posts;

// Drives the LE user table through its connect, disconnect and update callbacks and checks the
// handles, stored objects, posts and log lines that result. Slot n answers to user handle 40 + n
// and is stored as object number n, which is why handle 40 is checked next to stored(0). A test
// first makes an HCI link, then tells the user layer about it, and drops the links it still holds
// before it ends.
class Users : public le_bench::LeBench
{
  protected:
    // A link from the peer, told to the user layer as LE GAP tells it.
    uint16_t link(const BLE_GAP_ADDRESS &peer, uint16_t handle, const char *name = nullptr,
                  uint8_t complete = 0)
    {
        // The HCI link comes first because the user layer is given its index, and the tests later
        // look the user up by that index.
        const uint16_t index = hci_link(peer, handle, 0);
        BLE_User_ConnectCb(peer, handle, index, 0, 24, 0, 400, name, complete);
        return index;
    }
    void unlink(uint16_t index)
    {
        // The user layer hears of the disconnection while the index still belongs to this link;
        // only then is the link itself dropped.
        BLE_User_DisconnectCb(index, 1);
        drop_link(index);
    }
    static bool stored(uint32_t number)
    {
        // A successful find yields an open object that has to be closed again. After the close the
        // handle is only compared with null, never read through.
        OBJ_HANDLE o = obj_find(number, VANTORDB_LE_USER_TYPE, 0, 0, 0);
        if (o != nullptr)
            obj_close(o);
        return o != nullptr;
    }
};

TEST_F(Users, ElevenPublicPeersFillTheTableAndTheLastLinkIsDropped)
{
    uint16_t indices[6];
    for (uint8_t i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const uint16_t index = link(le_bench::public_address(i), static_cast<uint16_t>(0x40 + i));
        EXPECT_EQ(BLE_User_GetUserHandleFromConnIdx(index), 40 + i);
        EXPECT_TRUE(stored(i)) << "a public peer is saved at once";
        // The first five links stay up and the later five go down at once, so at most 5 + 1 = 6
        // are up together. That leaves one HCI place for the eleventh peer, while the ten saved
        // users still fill the user table.
        if (i < 5) {
            indices[i] = index;
        } else {
            unlink(index); // the HCI link table keeps six links
        }
    }
    // Forgets the commands sent so far, so the one checked below belongs to the eleventh link.
    fake_.clear_records();
    const uint16_t eleventh = link(le_bench::public_address(10), 0x004A);
    indices[5] = eleventh;
    EXPECT_EQ(BLE_User_GetUserHandleFromConnIdx(eleventh), 0xFFFF);
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LE_USER",
                                                   "no more space the connection will be dropped"));
    // 0x0406 is the HCI Disconnect command. Its parameters are the connection handle 0x004A, low
    // byte first, and then the reason 0x14.
    EXPECT_EQ(last(0x0406), (Bytes{0x4A, 0x00, 0x14})) << "the link is dropped: no resources";
    for (uint16_t index : indices)
        drop_link(index);
}

TEST_F(Users, NonResolvablePeersTakeSlotsEightAndNineAndAreNeverSaved)
{
    // The last byte is the most significant, and its top two bits give the kind of random address:
    // 0x01, 0x02 and 0x03 begin with 00, which is non-resolvable.
    const BLE_GAP_ADDRESS first{{1, 2, 3, 4, 5, 0x01}, 1}, second{{1, 2, 3, 4, 5, 0x02}, 1},
        third{{1, 2, 3, 4, 5, 0x03}, 1};
    const uint16_t a = link(first, 0x50), b = link(second, 0x51), c = link(third, 0x52);
    EXPECT_EQ(BLE_User_GetUserHandleFromConnIdx(a), 48);
    EXPECT_EQ(BLE_User_GetUserHandleFromConnIdx(b), 49);
    EXPECT_EQ(BLE_User_GetUserHandleFromConnIdx(c), 0xFFFF) << "slots 0..7 stay closed to them";
    EXPECT_FALSE(stored(8));
    EXPECT_FALSE(stored(9));
    // 0x45 is 0100 0101 in binary, so its top bits are 01 and the address is resolvable. Such a
    // peer may use the low slots and gets slot 0, handle 40.
    const BLE_GAP_ADDRESS resolvable{{1, 2, 3, 4, 5, 0x45}, 1};
    const uint16_t r = link(resolvable, 0x53);
    EXPECT_EQ(BLE_User_GetUserHandleFromConnIdx(r), 40);
    EXPECT_FALSE(stored(0)) << "a resolvable private peer waits for its pairing record";
    BLE_SM_PAIRING_INFO pairing{};
    pairing.keySize = 16;
    EXPECT_EQ(BLE_User_UpdatePairing(40, &pairing), 1u);
    EXPECT_TRUE(stored(0));
    for (uint16_t index : {a, b, c, r})
        drop_link(index);
}

TEST_F(Users, TheStoredRecordKeepsItsLayoutAndItsKeysAwayFromOthers)
{
    BLE_SM_PAIRING_INFO pairing{};
    // Marks the last key byte and the key size, so that their offsets can be recognised in the
    // stored image.
    pairing.local.ltk[15] = 0xAB;
    pairing.keySize = 16;
    const uint16_t index = link(le_bench::public_address(7), 0x47, "Phone", 1);
    ASSERT_EQ(BLE_User_UpdatePairing(40, &pairing), 1u);
    OBJ_HANDLE o = obj_find(0, VANTORDB_LE_USER_TYPE, 0, 0, 0);
    ASSERT_NE(o, nullptr);
    // The object handle is read as a pointer to the record's bytes, so each check on the image has
    // to come before obj_close.
    const auto *image = static_cast<const uint8_t *>(o);
    uint32_t header[5];
    memcpy(header, image, sizeof header);
    // Five 32-bit words fill bytes 0 to 19; the first is the object type 37 and the last the
    // record size 436. The pairing data therefore starts at byte 20, which puts the key size at 20
    // + 154 = 174.
    EXPECT_EQ(std::vector<uint32_t>(header, header + 5), (std::vector<uint32_t>{37, 0, 0, 0, 436}));
    EXPECT_EQ(image[20 + 15], 0xAB) << "the local LTK";
    EXPECT_EQ(image[20 + 154], 16) << "the key size";
    EXPECT_EQ(image[176], 7);
    EXPECT_EQ(image[176 + 6], 0) << "a public address";
    EXPECT_STREQ(reinterpret_cast<const char *>(image + 186), "Phone");
    EXPECT_EQ(image[434], BLE_USER_NAME_COMPLETE);
    obj_close(o);
    // The store's files are readable by their owner only.
    struct stat s;
    const std::string root = testing_drivers::platform_board().path("/data/azurnroot");
    ASSERT_EQ(stat(root.c_str(), &s), 0);
    // The mask 077 covers the group and other permission bits, so none of them may be set.
    EXPECT_EQ(s.st_mode & 077, 0u);
    drop_link(index);
}

TEST_F(Users, LoadTakesTheStoredUsersAndRemovesCorruptObjects)
{
    BLE_USER_RECORD r{};
    r.objectType = 37;
    r.objectNumber = 3;
    r.recordSize = 436;
    r.address = le_bench::public_address(9);
    snprintf(r.name, sizeof r.name, "Remote");
    r.nameType = BLE_USER_NAME_COMPLETE;
    ASSERT_EQ(vantordb_plant(&r, sizeof r, 0xFFFF), 1);
    // Only the number changes. Object 3 fits the ten slots and becomes handle 43, while 12 lies
    // beyond slot 9 and counts as corrupt.
    r.objectNumber = 12;
    ASSERT_EQ(vantordb_plant(&r, sizeof r, 0xFFFF), 1);
    // Init is what reads the store, so both objects have to be planted before it.
    BLE_User_Init();
    EXPECT_EQ(BLE_User_IsBLE(43), 1u);
    EXPECT_EQ(BLE_User_GetUserHandleFromAddress(le_bench::public_address(9)), 43);
    char name[16];
    EXPECT_EQ(BLE_User_GetDeviceName(43, name, sizeof name), 1u);
    EXPECT_STREQ(name, "Remote");
    EXPECT_FALSE(stored(12));
    EXPECT_TRUE(testing_drivers::logged_containing("BT_LE_USER", "Corrupted BLE Users database"));
    for (uint16_t user = 40; user <= 49; ++user)
        EXPECT_EQ(BLE_User_IsBLE(user), user == 43 ? 1u : 0u);
    // Deleting every user at the relay's start removes the stored one.
    EXPECT_EQ(BLE_User_DeleteAll(), 1u);
    EXPECT_FALSE(stored(3));
    // Only the user that existed is announced; the nine empty slots bring no post.
    EXPECT_EQ(posts_when(1), (Posts{{MBLE_USER_DELETED, 43}}));
}

TEST_F(Users, NamesFollowTheirRules)
{
    const uint16_t index = link(le_bench::public_address(5), 0x45, "Remote control", 1);
    unlink(index);
    // Counted after the first connection has made its save, so any further write would come from
    // the reconnection.
    const uint32_t writes = vantordb_write_count();
    // The same address finds its old user again, handle 40, under a new connection handle.
    const uint16_t again = link(le_bench::public_address(5), 0x46, "Remote", 0);
    uint32_t type = 0;
    char name[32];
    BLE_User_GetDeviceName(40, name, sizeof name);
    BLE_User_GetDeviceNameType(40, &type);
    EXPECT_STREQ(name, "Remote control") << "a shortened name that begins the complete one";
    EXPECT_EQ(type, BLE_USER_NAME_COMPLETE);
    EXPECT_EQ(vantordb_write_count(), writes) << "no save";
    unlink(again);
    // "Other" does not begin "Remote control", so it replaces the name even though it is only a
    // shortened one.
    const uint16_t third = link(le_bench::public_address(5), 0x47, "Other", 0);
    BLE_User_GetDeviceName(40, name, sizeof name);
    BLE_User_GetDeviceNameType(40, &type);
    EXPECT_STREQ(name, "Other");
    EXPECT_EQ(type, BLE_USER_NAME_SHORTENED);
    // Four bytes hold three characters and the terminator, so "Other" is cut to "Oth".
    char small[4];
    BLE_User_GetDeviceName(40, small, sizeof small);
    EXPECT_STREQ(small, "Oth");
    // The buffer still holds "Oth", so the empty result shows that the call clears it for an
    // unknown user.
    BLE_User_GetDeviceName(41, small, sizeof small);
    EXPECT_STREQ(small, "") << "an unknown user";
    drop_link(third);
}

TEST_F(Users, IndicesUpdatesAndPowerReadings)
{
    const struct {
        uint16_t handle;
        uint8_t index;
    } cases[] = {{39, 255}, {40, 0}, {49, 9}, {50, 255}};
    for (const auto &c : cases)
        EXPECT_EQ(BLE_User_GetUserIndexFromUserHandle(c.handle), c.index) << c.handle;
    const uint16_t index = link(le_bench::public_address(1), 0x41);
    // The minimum interval 5 is below the lowest one Bluetooth LE allows, 6 units of 1.25 ms, so
    // the request is refused; the next set starts exactly at 6.
    const BLE_GAP_CONN_UPDATE_PARAMS bad{5, 6, 0, 500, 0, 0xFFFF};
    EXPECT_EQ(BLE_User_UpdateConnection(40, &bad), 0u);
    const BLE_GAP_CONN_UPDATE_PARAMS good{6, 10, 0, 500, 0, 0xFFFF};
    EXPECT_EQ(BLE_User_UpdateConnection(40, &good), 1u)
        << "as peripheral: an LE signalling request";
    BLE_User_ConnectionUpdateCb(0, 0x41, 10, 0, 500);
    uint16_t interval = 0, latency = 9, timeout = 0;
    ASSERT_EQ(BLE_User_GetConnectionParameters(40, &interval, &latency, &timeout), 1u);
    EXPECT_EQ(interval, 10);
    EXPECT_EQ(timeout, 500);
    // A status other than 0 leads to the error post rather than the complete one.
    BLE_User_ConnectionUpdateCb(0x3B, 0x41, 0, 0, 0);
    // The callback is a plain function pointer, so the lambda cannot capture and needs a static
    // vector. That outlives a run of the test, hence the clear.
    static std::vector<std::pair<uint16_t, int>> readings;
    readings.clear();
    ASSERT_EQ(BLE_User_ReadTxPowerLevel(
                  40, [](uint16_t user, int8_t value) { readings.emplace_back(user, value); }),
              1u);
    BLE_User_ReadTxPowerLevelCb(0, 0x41, -10);
    // A failed reading still reaches the callback, with 111 in place of the -10 passed in.
    BLE_User_ReadTxPowerLevelCb(2, 0x41, -10);
    EXPECT_EQ(readings, (std::vector<std::pair<uint16_t, int>>{{40, -10}, {40, 111}}));
    // The link's own posts, some from the GATT module's task, may come between: the updates'.
    Posts updates;
    for (const auto &p : posts_until({MBLE_CONNECTION_UPDATE_ERROR, 40}))
        if (p.first == MBLE_CONNECTION_UPDATE_COMPLETE || p.first == MBLE_CONNECTION_UPDATE_ERROR)
            updates.push_back(p);
    EXPECT_EQ(updates,
              (Posts{{MBLE_CONNECTION_UPDATE_COMPLETE, 40}, {MBLE_CONNECTION_UPDATE_ERROR, 40}}));
    drop_link(index);
}

} // namespace
