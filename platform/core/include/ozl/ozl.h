/* The whole platform core interface. */
#ifndef OZL_H
#define OZL_H

#include "ozl/ozl_assert.h"
#include "ozl/ozl_board.h"
#include "ozl/ozl_lib_desc.h"
#include "ozl/ozl_log.h"
#include "ozl/ozl_log_dyn.h"
#include "ozl/ozl_priority.h"
#include "ozl/sup_alarm.h"
#include "ozl/sup_cond.h"
#include "ozl/sup_dirs.h"
#include "ozl/sup_flag.h"
#include "ozl/sup_mbox.h"
#include "ozl/sup_mbox2.h"
#include "ozl/sup_mutex.h"
#include "ozl/sup_sem.h"
#include "ozl/sup_system.h"
#include "ozl/sup_thread.h"
#include "ozl/sup_thread_wtd.h"
#include "ozl/sup_time.h"

#endif
