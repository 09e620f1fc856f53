/* What the mass-storage files share: the context and the storage list's operations. */
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "mass_storage.h"
#include "ozl/sup_thread.h"

struct MassStorage_context_t {
    std::atomic<int32_t> state{0}; /* 0 not running, 1 running */
    std::atomic<bool> stop{false}; /* a stop was asked: the thread ends whatever its step */
    sup_thread thread{};
    sup_thread_handle handle = nullptr;
    BEHAVIOUR_context_t *behaviour = nullptr;
    std::atomic<int> notify_fd{-1};
    std::atomic<int> watch_fd{-1};
    uint32_t product = 0;
    int wake_fd = -1; /* closed by the stop, after the join: the stop alone writes it */
    std::mutex media_lock;
    std::vector<std::string> run_media;
};

/* Set once the thread has run its set-up; questions before that get -1. */
bool MassStorage_Thread_Started();
void MassStorage_Mark_Started();

/* The record of the internal storage, measured, added and posted. */
void MassStorage_Add_Internal(MassStorage_context_t *context);
/* Registers the storage a client file names (its content); -1 for a name it refuses. */
int MassStorage_Add_Storage(MassStorage_context_t *context, const char *path);
/* Removes the storage a deleted client file named. */
void MassStorage_Remove_Storage(MassStorage_context_t *context, const char *file_name);

/* The text between the last "/" and the last "_" ("" when either is missing or "_" is first). */
std::string MassStorage_Name_From_Path(const char *path);
/* The number after the last "_", low 8 bits. */
uint8_t MassStorage_Id_From_Name(const char *name);
/* A whole client file, "" when it cannot be read. */
std::string MassStorage_Read_File(const char *board_path);
