/* The K7 mutex released for the scope of one block when the calling thread holds it: for a
 * caller on a stack thread that waits for a relay worker, which itself calls into the stack. */
#pragma once

#include "ozl/supervis.h"

class RelayK7Released
{
  public:
    RelayK7Released() : held_(sup_k7mutex_is_taken() != 0)
    {
        if (held_)
            sup_k7mutex_unlock();
    }
    ~RelayK7Released()
    {
        if (held_)
            sup_k7mutex_lock();
    }
    RelayK7Released(const RelayK7Released &) = delete;
    RelayK7Released &operator=(const RelayK7Released &) = delete;

  private:
    bool held_;
};
