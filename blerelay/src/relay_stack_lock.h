/* Threads of the relay that call into the stack hold the K7 mutex, as the stack's own threads
 * do; the stack task and the K7 timer thread already hold it when they call the relay. The K7
 * mutex is taken before any lock of the relay. */
#pragma once

#include "ozl/supervis.h"

class RelayStackLock
{
  public:
    RelayStackLock() : mine_(sup_k7mutex_is_taken() == 0)
    {
        if (mine_)
            sup_k7mutex_lock();
    }
    ~RelayStackLock()
    {
        if (mine_)
            sup_k7mutex_unlock();
    }
    RelayStackLock(const RelayStackLock &) = delete;
    RelayStackLock &operator=(const RelayStackLock &) = delete;

  private:
    bool mine_;
};
