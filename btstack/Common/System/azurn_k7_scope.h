/* The K7 mutex for the scope of one block, unless the calling thread holds it already: for
 * code reached both from the stack's threads (which hold it) and from threads outside it. */
#pragma once

#include "ozl/supervis.h"

class AzurnK7Scope
{
  public:
    AzurnK7Scope() : took_(sup_k7mutex_is_taken() == 0)
    {
        if (took_)
            sup_k7mutex_lock();
    }
    ~AzurnK7Scope()
    {
        if (took_)
            sup_k7mutex_unlock();
    }
    AzurnK7Scope(const AzurnK7Scope &) = delete;
    AzurnK7Scope &operator=(const AzurnK7Scope &) = delete;

  private:
    bool took_;
};
