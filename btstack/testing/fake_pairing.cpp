// What the HCI security and link handling asks of the user manager and of L2CAP, as the HCI
// tests set it: read through tested_user_manager() and the recording link events.
#include "fake_pairing.h"

#include <mutex>

namespace
{
// A stack thread may still read these while the process exits: they outlive it.
std::mutex &lock = *new std::mutex;
azurn_testing::PairingAnswers &answers = *new azurn_testing::PairingAnswers;

} // namespace

namespace azurn_testing
{

PairingAnswers pairing_answers()
{
    std::lock_guard<std::mutex> guard(lock);
    return answers;
}

void set_pairing_answers(const PairingAnswers &a)
{
    std::lock_guard<std::mutex> guard(lock);
    answers = a;
}

void reset_pairing_answers()
{
    set_pairing_answers(PairingAnswers{});
}

} // namespace azurn_testing
