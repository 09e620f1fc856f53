/*
 * Reads the stored help text whole and holds it equal, byte for byte, to what phone_help()
 * returns, so the two cannot drift apart unnoticed.
 */
#include "phone_help.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{

TEST(PhoneHelp, TheCopyScriptsRunPrintsIsThePhonesOwn)
{
    std::ifstream file(PHONE_HELP_TEXT);
    ASSERT_TRUE(file) << "cannot read " << PHONE_HELP_TEXT;
    std::stringstream copy;
    copy << file.rdbuf();
    EXPECT_EQ(copy.str(), sim_phone::phone_help())
        << PHONE_HELP_TEXT << " is not what the phone says: write it anew with"
        << " \"sim-phone --help > " << PHONE_HELP_TEXT << "\"";
}

} // namespace
