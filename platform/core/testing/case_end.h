// A step the tests run after every case of the process, the case's own TearDown included: what
// a case leaves in process-wide state is taken down before the next one starts.
#pragma once

#include <gtest/gtest.h>

namespace testing_board
{

// Runs step after each case from now on; steps run in the order they were added.
inline void after_each_case(void (*step)())
{
    class Step : public ::testing::EmptyTestEventListener
    {
      public:
        explicit Step(void (*step)()) : step_(step) {}

      private:
        void OnTestEnd(const ::testing::TestInfo &) override { step_(); }
        void (*step_)();
    };
    ::testing::UnitTest::GetInstance()->listeners().Append(new Step(step));
}

} // namespace testing_board
