/* A platform mutex held for the scope of one block. */
#pragma once

#include "ozl/sup_mutex.h"

class AzurnLocked
{
  public:
    explicit AzurnLocked(sup_mutex &m) : m_(m) { sup_mutex_lock(&m_); }
    ~AzurnLocked() { sup_mutex_unlock(&m_); }
    AzurnLocked(const AzurnLocked &) = delete;
    AzurnLocked &operator=(const AzurnLocked &) = delete;

  private:
    sup_mutex &m_;
};
