/* One field of a device's established ACL link, read or written under BtH_Lock. */
#pragma once

#include "bt_hci_conn.h"
#include "bt_hci_core.h"

/* The field, or the fallback without link (or address). */
template <typename T> T BtH_AclField(const uint8_t *address, T BtHConnRec::*field, T fallback)
{
    BtH_Lock();
    const BtHConnRec *c = address != nullptr ? BtH_Find_Link(address, BTH_LINK_ACL) : nullptr;
    const T value = c != nullptr ? c->*field : fallback;
    BtH_Unlock();
    return value;
}

/* Nothing without link (or address). */
template <typename T> void BtH_SetAclField(const uint8_t *address, T BtHConnRec::*field, T value)
{
    if (address == nullptr)
        return;
    BtH_Lock();
    if (BtHConnRec *c = BtH_Find_Link(address, BTH_LINK_ACL))
        c->*field = value;
    BtH_Unlock();
}
