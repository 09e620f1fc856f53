/*
 * Owns a real behaviour context for tests and hands out its mailbox messages as self-contained
 * copies, so a Posted outlives the message it came from.
 */
#include "behaviour_inbox.h"

#include <cstdlib>

#include "ozl/sup_time.h"

namespace media_test
{

BehaviourInbox::BehaviourInbox()
{
    int error = 0;
    context_ = BEHAVIOUR_New(&project_, &error);
    project_.behaviour = context_;
}

BehaviourInbox::~BehaviourInbox()
{
    BEHAVIOUR_Delete(&context_);
}

std::optional<Posted> BehaviourInbox::next(int timeout_ms)
{
    BEHAVIOUR_message_t message{};
    // The mailbox takes an absolute time, so the timeout is added to the current one.
    uint64_t deadline =
        static_cast<uint64_t>(sup_time_current()) + static_cast<uint64_t>(timeout_ms);
    if (sup_mbox2_timedget(context_->mailbox, &message, deadline) != 0)
        return std::nullopt;
    Posted posted{message.sender, message.id, {}};
    const uint8_t *data =
        message.data != nullptr ? static_cast<const uint8_t *>(message.data) : message.inline_data;
    // Copied before the free, as the bytes may lie in the heap block.
    posted.data.assign(data, data + message.size);
    free(message.data);
    return posted;
}

int BehaviourInbox::pending()
{
    return sup_mbox2_count(context_->mailbox);
}

} // namespace media_test
