/* Veltrano record manager: the public C interface.
 *
 * A keyed record store behind the published Btrieve call interface, built on
 * LMDB. Each data file is one file beside two small companions: "<file>-lock"
 * (LMDB's reader table) and "<file>-rlock" (record and file locks between
 * processes). Several processes may use one file at once.
 *
 * Thread safety: every function may be called from any thread; calls are
 * served one at a time per process.
 */
#ifndef VELTRANO_RECMAN_H_
#define VELTRANO_RECMAN_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The record manager's entry. Every argument by reference:
 *   operation        the operation number, plus the read biases (+50 get key,
 *                    +100/+200 single lock wait/no wait, +300/+400 multiple
 *                    lock wait/no wait)
 *   status           set to the status, which is also returned
 *   position_block   128 bytes, the caller's, one per open file
 *   data_buffer      record, file spec, owner name or address
 *   data_length      in: the buffer's size or the bytes to write;
 *                    out: the bytes returned
 *   key_buffer       key value; the file path for open and create
 *   key_number       key index; the open mode for open
 *   context_text, context_number   accepted and not used
 * The data buffer and the key buffer may be the same storage. Never throws.
 *
 * A position block holds a handle that only this process's record manager
 * accepts. One that holds a handle of another process (a child of fork()
 * inherits its parent's blocks) answers 3006 to every operation but open:
 * the caller opens again with the same block, which opens the file afresh
 * and leaves the other process's file and locks alone. A block that was
 * never opened, was closed, is all zeros or holds garbage answers 3.
 *
 * Operation 25 (stop) closes every position block of the process, releasing
 * their locks, and answers 0; from then on every call in this process answers
 * 20 (record manager inactive) until veltrano_recman_restart(). A child of
 * fork() starts with an active record manager of its own. */
int _BTRV(int16_t* operation, int16_t* status, void* position_block, void* data_buffer,
          uint16_t* data_length, void* key_buffer, int16_t* key_number, void* context_text,
          int16_t* context_number);

/* Makes the record manager active again after a stop (operation 25); does
 * nothing when it is active. The position blocks that the stop closed stay
 * closed and answer 3: open them again. */
void veltrano_recman_restart(void);

/* Durability of every operation that answers 0:
 *   VELTRANO_RECMAN_DURABILITY_PROCESS (default): the operation survives the
 *     death of any process at any moment (the kernel holds the data). A loss
 *     of power or an operating-system crash may lose the latest operations
 *     and may leave a damaged file, to be restored from its backup.
 *   VELTRANO_RECMAN_DURABILITY_SYNC: in addition each write is on stable
 *     storage before it answers (one sync per operation), so that such a
 *     crash loses nothing acknowledged and leaves the file sound.
 * The open mode -3 (verify) asks for the second promise for the writes made
 * through that position block. Applies from the next write on. */
enum { VELTRANO_RECMAN_DURABILITY_PROCESS = 0, VELTRANO_RECMAN_DURABILITY_SYNC = 1 };
/* Returns 0, or -1 for an unknown mode (the setting stays as it was). */
int veltrano_recman_set_durability(int mode);
int veltrano_recman_durability(void);

/* How long a lock read with wait (+100, +300) waits for a record that is
 * locked elsewhere before it answers 84. Default 2000 ms. */
void veltrano_recman_set_lock_wait_ms(uint32_t milliseconds);
uint32_t veltrano_recman_lock_wait_ms(void);

/* Provides _BTRV in the host run-time's current run unit (as a stand-in,
 * veltrano_provide), as a program of nine arguments by reference in the order
 * of _BTRV. Returns 0, or -1 when the run-time refuses. */
int veltrano_recman_install(void);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANO_RECMAN_H_ */
