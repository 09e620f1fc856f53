/* The handler pairs of the senders: the loop routes each message to its sender's entry. */
#pragma once

#include "behaviour.h"

/* Whether the loop knows the sender; routes the message to its handler pair. */
bool BEHAVIOUR_Route(BEHAVIOUR_context_t *context, BEHAVIOUR_message_t *message);
