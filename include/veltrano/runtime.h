/* Veltrano host run-time: the public C interface.
 *
 * The host run-time is what the suite's programs, the module and the stand-in
 * services meet in. It calls and cancels programs by name, keeps each
 * program's working state, locates libraries, tells the date and time, turns
 * letter case, resolves the suite's file paths, and ends the run unit.
 *
 * Every function acts on the process's current run unit. A process has one
 * by default, created on first use; tests may build their own and make it
 * current (see platform/runtime/run_unit.h).
 *
 * Calling convention of a program: every argument by reference, as a pointer
 * to the caller's bytes. An argument passed by value (the length argument of
 * CBL_TOUPPER and CBL_TOLOWER) travels as its value in the pointer slot:
 * (void *)(intptr_t)value.
 *
 * Program names match regardless of letter case, and trailing spaces do not
 * count: "Sconr995", "SCONR995" and "sconr995  " name one program.
 *
 * Thread safety: the run unit serialises its own bookkeeping, but programs
 * run one call at a time per run unit, on the caller's thread.
 */
#ifndef VELTRANO_RUNTIME_H_
#define VELTRANO_RUNTIME_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A program called through the run-time: argc arguments, each a pointer. Its
 * return value becomes the run-time's return-code register. */
typedef int (*veltrano_program)(int argc, void** argv);

/* Registers a program under a name, replacing whatever answered to it before.
 * A registered program takes precedence over every built-in, stand-in and
 * library program, whenever it was registered. A null program removes the
 * registration. Returns 0, or -1 for an empty name. */
int veltrano_register(const char* name, veltrano_program program);

/* Offers a stand-in for a name: it answers only when no registered program,
 * no located library and no symbol of the process answers to the name.
 * Returns 0, or -1 for an empty name. */
int veltrano_provide(const char* name, veltrano_program program);

/* Calls a program by name with its arguments by reference and returns its
 * return value. A name that nothing answers to ends the run unit with a
 * message that names it. */
int veltrano_call(const char* name, int argc, void** argv);

/* Cancels a program: its working state is discarded, so its next call starts
 * afresh. Cancelling a program that holds no state does nothing. Returns 0. */
int veltrano_cancel(const char* name);

/* A stable handle on a name: resolving once and calling through the handle
 * avoids the name lookup on every call. The handle follows later
 * registrations and library locations. Valid while the run unit lives. */
typedef struct veltrano_entry veltrano_entry;
veltrano_entry* veltrano_lookup(const char* name);
int veltrano_call_entry(veltrano_entry* entry, int argc, void** argv);

/* Working state of a program, kept by the run unit until the program is
 * cancelled or the run unit ends. The first call for a name creates it with
 * create(); cancel and the end of the run unit release it with destroy(),
 * outside any lock of the run unit, so destroy() may call other programs.
 * Returns null only when create() does. */
typedef void* (*veltrano_state_create)(void);
typedef void (*veltrano_state_destroy)(void* state);
void* veltrano_program_state(const char* name, veltrano_state_create create,
                             veltrano_state_destroy destroy);

/* A program's memo of its working state, so that the calls after the first
 * skip the name lookup: veltrano_program_state_memo answers as
 * veltrano_program_state does, from the memo while it still holds the
 * current run unit's state (no state of that run unit released since), else
 * by name, and keeps the answer in the memo. Start it zeroed and keep one per
 * program name for the life of the program's library; its fields are the
 * run-time's. A memo is not guarded: one call at a time uses it, as programs
 * run one call at a time per run unit. */
typedef struct veltrano_state_memo {
  uint64_t epoch;
  void* state;
} veltrano_state_memo;
void* veltrano_program_state_memo(veltrano_state_memo* memo, const char* name,
                                  veltrano_state_create create, veltrano_state_destroy destroy);

/* Locates a library file by its suite name ("Veltrano.dll") on the library
 * search path and makes its programs callable by name. A library that is not
 * there is skipped without a word. Returns 0 when located, 1 when not. */
int veltrano_locate_library(const char* suite_name);

/* Runs a program as the first program of a new run unit section: while it
 * runs, veltrano_first_program() answers 1 in it. Returns its return value. */
int veltrano_run(const char* name, int argc, void** argv);

/* 1 when the running program was started by veltrano_run as the first
 * program of its run unit, 0 when it was called. */
int veltrano_first_program(void);

/* Current date as "YYYYMMDD" and time as "HHMMSShh" (hundredths), eight
 * characters each, no terminating NUL; "00000000" when the clock cannot be
 * read. */
void veltrano_current_date(char out[8]);
void veltrano_current_time(char out[8]);
/* Both from one reading of the clock: the date and the time of one moment,
 * also across midnight. */
void veltrano_current_date_time(char date[8], char time[8]);

/* Ends the run unit: releases every program's working state, writes
 * "veltrano: run unit ended: <reason>" on standard error and ends the
 * process with exit_code (1 when exit_code is 0). */
void veltrano_stop_run(int exit_code, const char* reason)
#ifdef __GNUC__
    __attribute__((noreturn))
#endif
    ;

/* The process is ending, and a library of its run unit is being let go of
 * (on Windows, the detach of a DLL at the process's end, which comes in the
 * reverse order of the libraries' loading, before the run-time's own exit
 * handlers): releases the working states of the process's run unit now,
 * while every library is still whole, once. Each library that holds
 * programs' state code or serves them calls it first thing then (see
 * platform/runtime/process_end_windows.c). Where the run-time's exit handler
 * runs before any library goes (POSIX), nobody needs to. */
void veltrano_process_ending(void);

/* Resolves a path as the suite writes it (space- or NUL-terminated within
 * length bytes, backslashes as separators, maybe a drive letter) to a path of
 * this file system, matching each existing name case-insensitively. Writes a
 * NUL-terminated path into out. Returns 0, 11 (invalid file name) or 12 (no
 * usable place: a parent that does not exist). */
int veltrano_resolve_path(const char* suite_path, size_t length, char* out, size_t out_size);

/* Settings of the path resolver: the data root that relative paths and
 * unmapped drive letters go under (default: the current directory; on
 * Windows a full path of an unmapped drive is the system's own drive, see
 * platform/runtime/path_resolver.h), and the directory of a drive letter. */
int veltrano_set_data_root(const char* directory);
int veltrano_map_drive(char letter, const char* directory);

/* The installation's suite module table: the library file name ("Sconr.dll")
 * of each of the suite's 53 modules, by position from 1 to 53. Positions the
 * installation leaves blank are skipped by whoever locates them.
 * veltrano_set_suite_module returns 0, or -1 for a position out of range.
 * veltrano_suite_module writes the NUL-terminated name into out and returns
 * 0, or 1 when the entry is blank, out of range or longer than out_size - 1. */
int veltrano_set_suite_module(int position, const char* name);
int veltrano_suite_module(int position, char* out, size_t out_size);

/* Library search path: directories separated by ':'. */
int veltrano_set_library_path(const char* path);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANO_RUNTIME_H_ */
