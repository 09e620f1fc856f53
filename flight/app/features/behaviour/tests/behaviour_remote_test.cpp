// The phone's requests for the handheld remote's mappings, routed to the mappers by mode.
#include "behaviour_fixture.h"

#include <array>

namespace
{

using namespace behaviour_testing;

// Sends mapping requests as raw 32-bit words, in the order the handler reads them.
class RemoteMappings : public HandlerFixture
{
  protected:
    void button(uint32_t modes, uint32_t buttons, uint32_t action)
    {
        // The mapper call swaps the last two: buttons 0x10 with action 7 on mapper 1 is recorded
        // as (1,7,16).
        const std::array<uint32_t, 3> entry{modes, buttons, action};
        turn(BEHAVIOUR_SENDER_COMMANDS, 148, entry.data(), sizeof entry);
    }
    void axis(uint32_t modes, int8_t axis, uint32_t buttons, uint32_t action)
    {
        // Going through uint8_t puts -1 in its word as 255 without sign extension. The handler has
        // to turn it back into -1, as the expected axis call shows.
        const std::array<uint32_t, 4> entry{modes, static_cast<uint8_t>(axis), buttons, action};
        turn(BEHAVIOUR_SENDER_COMMANDS, 149, entry.data(), sizeof entry);
    }
};

TEST_F(RemoteMappings, OffTheConvertibleOnlyTheQuadMapperIsReached)
{
    // The modes are bits: 1 is the quad mapper, 2 the convertible's, 3 both. Here 2 is refused, 3
    // is cut down to mapper 1, and 4 is no known mode.
    button(1, 0x10, 7);
    button(2, 0x10, 7);
    button(3, 0x18, 9);
    axis(1, -1, 0x20, 2);
    button(4, 0x10, 7);
    turn(BEHAVIOUR_SENDER_COMMANDS, 150);
    turn_value<uint8_t>(BEHAVIOUR_SENDER_COMMANDS, 151, 3);
    EXPECT_EQ(links.starting("mapper_"),
              (std::vector<std::string>{"mapper_set_button_mapping(1,7,16)",
                                        "mapper_set_button_mapping(1,9,24)",
                                        "mapper_set_axis_mapping(1,2,-1,32)",
                                        "mapper_send_mappings(1)", "mapper_reset(1)"}));
    EXPECT_TRUE(testing_drivers::logged_containing("BEHAVIOUR_COMMANDS_PLATFORM",
                                                   "only available on the convertible model"));
    EXPECT_TRUE(
        testing_drivers::logged_containing("BEHAVIOUR_COMMANDS_PLATFORM", "Unexpected modes Id"));
}

class ConvertibleRemoteMappings : public RemoteMappings
{
  protected:
    // Replaces the base SetUp() instead of extending it, which would start the default product
    // first.
    void SetUp() override { start(settings_testing::soarel); }
};

TEST_F(ConvertibleRemoteMappings, BothMappersAreReachedByTheirModes)
{
    // One request for both modes becomes two calls, mapper 1 before mapper 2. Message 150 names no
    // mode and also reaches both, while the reset with 2 reaches only the second.
    button(3, 0x10, 7);
    axis(2, 3, 0, 1);
    turn(BEHAVIOUR_SENDER_COMMANDS, 150);
    turn_value<uint8_t>(BEHAVIOUR_SENDER_COMMANDS, 151, 2);
    EXPECT_EQ(links.starting("mapper_"),
              (std::vector<std::string>{
                  "mapper_set_button_mapping(1,7,16)", "mapper_set_button_mapping(2,7,16)",
                  "mapper_set_axis_mapping(2,1,3,0)", "mapper_send_mappings(1)",
                  "mapper_send_mappings(2)", "mapper_reset(2)"}));
}

} // namespace
