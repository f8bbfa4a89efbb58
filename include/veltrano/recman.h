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

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The record manager's numbering: its operations, the biases added to a
 * read, the open modes and the statuses, as the published interface numbers
 * them. veltrano_recman_strerror() and veltrano_recman_operation_name() give
 * each its text; every layer that shows one to an operator goes through them. */

/* Operations (the first argument of _BTRV). 26 is numbered and named but
 * not served: it answers 1 (invalid operation). Begin, end and abort
 * transaction (19 to 21) are served by a store that has transactions (the
 * store on a database server) and answer 1 on the others (LMDB). */
#define VELTRANO_RECMAN_OP_OPEN 0
#define VELTRANO_RECMAN_OP_CLOSE 1
#define VELTRANO_RECMAN_OP_INSERT 2
#define VELTRANO_RECMAN_OP_UPDATE 3
#define VELTRANO_RECMAN_OP_DELETE 4
#define VELTRANO_RECMAN_OP_GET_EQUAL 5
#define VELTRANO_RECMAN_OP_GET_NEXT 6
#define VELTRANO_RECMAN_OP_GET_PREVIOUS 7
#define VELTRANO_RECMAN_OP_GET_GREATER 8
#define VELTRANO_RECMAN_OP_GET_GREATER_OR_EQUAL 9
#define VELTRANO_RECMAN_OP_GET_LESS 10
#define VELTRANO_RECMAN_OP_GET_LESS_OR_EQUAL 11
#define VELTRANO_RECMAN_OP_GET_FIRST 12
#define VELTRANO_RECMAN_OP_GET_LAST 13
#define VELTRANO_RECMAN_OP_CREATE 14
#define VELTRANO_RECMAN_OP_STAT 15
#define VELTRANO_RECMAN_OP_BEGIN_TRANSACTION 19
#define VELTRANO_RECMAN_OP_END_TRANSACTION 20
#define VELTRANO_RECMAN_OP_ABORT_TRANSACTION 21
#define VELTRANO_RECMAN_OP_GET_POSITION 22
#define VELTRANO_RECMAN_OP_GET_DIRECT 23
#define VELTRANO_RECMAN_OP_STEP_NEXT 24
#define VELTRANO_RECMAN_OP_STOP 25
#define VELTRANO_RECMAN_OP_VERSION 26
#define VELTRANO_RECMAN_OP_UNLOCK 27
#define VELTRANO_RECMAN_OP_RESET 28
#define VELTRANO_RECMAN_OP_SET_OWNER 29
#define VELTRANO_RECMAN_OP_CLEAR_OWNER 30
#define VELTRANO_RECMAN_OP_STEP_FIRST 33
#define VELTRANO_RECMAN_OP_STEP_LAST 34
#define VELTRANO_RECMAN_OP_STEP_PREVIOUS 35

/* Added to begin transaction: a concurrent transaction (otherwise
 * exclusive). An exclusive transaction holds every file it reads or changes
 * against the writers of other sessions from its first use of the file to
 * its end; a concurrent one holds only the records it changes, from their
 * change to its end, so others may insert beside it and records it only
 * read may change meanwhile (an update or delete of one then answers 80). */
#define VELTRANO_RECMAN_CONCURRENT_TRANSACTION 1000

/* Biases added to a read (a get or a step): get key (gets only, no lock),
 * and one lock kind. */
#define VELTRANO_RECMAN_GET_KEY 50
#define VELTRANO_RECMAN_SINGLE_LOCK_WAIT 100
#define VELTRANO_RECMAN_SINGLE_LOCK_NO_WAIT 200
#define VELTRANO_RECMAN_MULTIPLE_LOCK_WAIT 300
#define VELTRANO_RECMAN_MULTIPLE_LOCK_NO_WAIT 400

/* Open modes (the key number of an open). */
#define VELTRANO_RECMAN_MODE_NORMAL 0
#define VELTRANO_RECMAN_MODE_ACCELERATED (-1)
#define VELTRANO_RECMAN_MODE_READ_ONLY (-2)
#define VELTRANO_RECMAN_MODE_VERIFY (-3)
#define VELTRANO_RECMAN_MODE_EXCLUSIVE (-4)

/* Statuses (the second argument of _BTRV, and what it returns). */
#define VELTRANO_RECMAN_SUCCESS 0
#define VELTRANO_RECMAN_INVALID_OPERATION 1
#define VELTRANO_RECMAN_IO_ERROR 2
#define VELTRANO_RECMAN_FILE_NOT_OPEN 3
#define VELTRANO_RECMAN_KEY_NOT_FOUND 4
#define VELTRANO_RECMAN_DUPLICATE_KEY 5
#define VELTRANO_RECMAN_INVALID_KEY_NUMBER 6
#define VELTRANO_RECMAN_DIFFERENT_KEY_NUMBER 7
#define VELTRANO_RECMAN_INVALID_POSITIONING 8
#define VELTRANO_RECMAN_END_OF_FILE 9
#define VELTRANO_RECMAN_KEY_NOT_MODIFIABLE 10
#define VELTRANO_RECMAN_INVALID_FILE_NAME 11
#define VELTRANO_RECMAN_FILE_NOT_FOUND 12
#define VELTRANO_RECMAN_DISK_FULL 18
#define VELTRANO_RECMAN_INACTIVE 20
#define VELTRANO_RECMAN_KEY_BUFFER_TOO_SHORT 21
#define VELTRANO_RECMAN_DATA_BUFFER_TOO_SHORT 22
#define VELTRANO_RECMAN_INVALID_POSITION_BLOCK 23
#define VELTRANO_RECMAN_BAD_PAGE_SIZE 24
#define VELTRANO_RECMAN_CANNOT_CREATE 25
#define VELTRANO_RECMAN_BAD_NUMBER_OF_KEYS 26
#define VELTRANO_RECMAN_BAD_KEY_POSITION 27
#define VELTRANO_RECMAN_BAD_RECORD_LENGTH 28
#define VELTRANO_RECMAN_BAD_KEY_LENGTH 29
#define VELTRANO_RECMAN_NOT_A_DATA_FILE 30
#define VELTRANO_RECMAN_TRANSACTION_ERROR 36
#define VELTRANO_RECMAN_TRANSACTION_ACTIVE 37
#define VELTRANO_RECMAN_TRANSACTION_CONTROL_ERROR 38
#define VELTRANO_RECMAN_NO_TRANSACTION 39
#define VELTRANO_RECMAN_INVALID_RECORD_ADDRESS 43
#define VELTRANO_RECMAN_OPERATION_NOT_ALLOWED 41
#define VELTRANO_RECMAN_INCONSISTENT_KEY_FLAGS 45
#define VELTRANO_RECMAN_ACCESS_DENIED 46
#define VELTRANO_RECMAN_INVALID_OWNER 51
#define VELTRANO_RECMAN_FILE_EXISTS 59
#define VELTRANO_RECMAN_DEADLOCK 78
#define VELTRANO_RECMAN_CONFLICT 80
#define VELTRANO_RECMAN_LOCK_ERROR 81
#define VELTRANO_RECMAN_LOST_POSITION 82
#define VELTRANO_RECMAN_RECORD_LOCKED 84
#define VELTRANO_RECMAN_FILE_LOCKED 85
#define VELTRANO_RECMAN_INCOMPATIBLE_MODE 88
#define VELTRANO_RECMAN_SERVER_ERROR 91
#define VELTRANO_RECMAN_PERMISSION_ERROR 94
#define VELTRANO_RECMAN_SESSION_NOT_VALID 95
#define VELTRANO_RECMAN_CONNECTION_LOST 3006

/* The meaning of a status in a few words ("record locked by another position
 * block"); "unknown status" for a number that is none of the above. The text
 * is static; never null. */
const char* veltrano_recman_strerror(int status);

/* The name of an operation with its biases spelled out: "get equal", "get
 * equal, get key, single lock no wait"; "unknown operation" for a number
 * that names none (a bias on an operation that takes none included). The
 * text is static; never null. */
const char* veltrano_recman_operation_name(int operation);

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

/* The installation's start-up offers its settings' durability and lock wait
 * with these, as it offers its store: they apply unless a program of the
 * process set its own before (veltrano_recman_set_durability,
 * veltrano_recman_set_lock_wait_ms), which is kept. They answer 0, or 41
 * when they leave a different choice in place (-1: an unknown mode). */
int veltrano_recman_offer_durability(int mode);
int veltrano_recman_offer_lock_wait_ms(uint32_t milliseconds);

/* The store of the process's data files, chosen before the first open
 * (the suite's installation start does, from its settings):
 *   store       "lmdb" (the default: each data file a file of this machine)
 *               or "postgresql" (every data file in tables of a database
 *               server, shared by the machines that use it)
 *   connection  for "postgresql": libpq's connection, keyword = value pairs
 *               or a URI ("host=db1 dbname=bank sslmode=verify-full",
 *               "service=bank"); null or "" takes libpq's defaults (its
 *               environment variables). Never a password: libpq reads it
 *               from its password file or service file.
 *   schema      for "postgresql": the schema of the installation's tables,
 *               a lower-case name (letters, digits, '_', not starting with
 *               a digit or "pg_", at most 63 characters); null or "" is
 *               "veltrano". Two installations share a server under two
 *               schemas.
 * Nothing is connected here: the first open does (and every open after a
 * lost connection). Returns 0, or 1 for a store that is unknown or not in
 * this build (the server store is not in the Windows build), 11 for a
 * connection that carries a password or a schema that is no such name, 41
 * while a position block is open on another store. Calling it again with
 * the same choice changes nothing. */
int veltrano_recman_use_store(const char* store, const char* connection, const char* schema);

/* Bounds of the sessions of the "postgresql" store, for every server store
 * of the process (the installation's start-up sets them from its settings):
 *   answer_ms               how long a call waits for the server's answer,
 *                           past its lock wait, before it answers 95 and the
 *                           session goes (a frozen server or path); the
 *                           server ends a statement as long (statement_timeout).
 *                           Default 30000.
 *   idle_in_transaction_ms  how long the server keeps a session whose
 *                           transaction waits for its client (a machine cut
 *                           off): past it the session ends, and its locks
 *                           with it. Default 60000.
 *   keepalive_s             the server's TCP keepalives of the session: a
 *                           machine that stops answering is given up after
 *                           about twice this. Default 60.
 *   record_locks            the record locks one session may hold; past it
 *                           a lock request answers 81. Default 1000.
 * A field of 0 leaves that bound as it was. answer_ms and record_locks apply
 * from the next call on, the others to sessions opened after this. */
typedef struct veltrano_recman_server_bounds {
  uint32_t answer_ms;
  uint32_t idle_in_transaction_ms;
  uint32_t keepalive_s;
  uint32_t record_locks;
} veltrano_recman_server_bounds;
void veltrano_recman_set_server_bounds(const veltrano_recman_server_bounds* bounds);
void veltrano_recman_get_server_bounds(veltrano_recman_server_bounds* out);

/* How a connection reaches the database server, as veltrano init checks it
 * before an installation uses it:
 *   tcp              over TCP (0: a Unix socket of this machine)
 *   verify_full      libpq's sslmode, as libpq took it (from the connection,
 *                    the service file or PGSSLMODE), is verify-full: the
 *                    server's certificate and name are checked
 *   tls              the connection is encrypted
 *   shared_sessions  two connections met one server session: a pooler that
 *                    hands a server session to another client between
 *                    transactions (PgBouncer's transaction or statement
 *                    pooling), which the store cannot work through (its
 *                    record locks, exclusive opens, prepared statements and
 *                    schema are a session's)
 * Returns 0, 95 when the server cannot be reached, 11 for a connection with
 * a password, 1 in a build without the server store; message (at most
 * message_size bytes with its NUL) gets libpq's reason. */
typedef struct veltrano_recman_server_reach {
  int tcp;
  int verify_full;
  int tls;
  int shared_sessions;
} veltrano_recman_server_reach;
int veltrano_recman_check_reach(const char* connection, veltrano_recman_server_reach* out,
                                char* message, size_t message_size);

/* Makes (again) the read-only reporting view of every data file in the
 * installation's schema (<name>_records: the address, the keys decoded by
 * their types, the record's text and its bytes), and with a role (not null)
 * lets that role read the views and nothing else: USAGE on the schema,
 * SELECT on each view, kept for the views of files made later. The role is
 * made beforehand by the server's administrator, with its login. *views
 * gets the views made. Returns 0; 95 (no server); 11 (a connection with a
 * password, a schema or role name that is none); 94 (no such role, or a
 * role that may read more than the views: a superuser, the installation's
 * own role or a member of it, a member of pg_read_all_data or
 * pg_write_all_data); 91 (any other failure: message says); 1 in a build
 * without the server store. */
int veltrano_recman_make_report_views(const char* connection, const char* schema, const char* role,
                                      uint32_t* views, char* message, size_t message_size);
/* How long an open, a lookup (identify) or a create of the "postgresql"
 * store that finds no server to connect to (it restarts, or a standby is
 * taking over from a primary that died: libpq's multi-host connection with
 * target_session_attrs=read-write) tries again before it answers 95, in
 * milliseconds; 0 (until the installation's start-up sets it from
 * [record_manager] server_reconnect_ms) tries once. A refused password is
 * not tried again. Only connects are repeated: a call that met the loss of
 * its session answers 95 or 3006 as before. From the next connect on. */
void veltrano_recman_set_server_reconnect_ms(uint32_t ms);
uint32_t veltrano_recman_get_server_reconnect_ms(void);

/* The installation's choice of the store, as its start-up makes it: the same
 * as veltrano_recman_use_store, unless a program of the process chose a store
 * with veltrano_recman_use_store before, which is kept. Returns what
 * veltrano_recman_use_store returns, or 41 when the program's earlier choice
 * is kept and differs from this one (nothing is switched). */
int veltrano_recman_offer_store(const char* store, const char* connection, const char* schema);

/* Provides _BTRV in the host run-time's current run unit (as a stand-in,
 * veltrano_provide), as a program of nine arguments by reference in the order
 * of _BTRV. Returns 0, or -1 when the run-time refuses. */
int veltrano_recman_install(void);

/* Tools for the files of an installation, named by paths of this file system
 * (not through the suite's resolver). Statuses as _BTRV answers them. */

/* Copies a data file as it stands at one moment while others go on using
 * it: LMDB's compacting copy (free pages left out) in one read transaction,
 * written to target, which must not exist, and flushed to disk. Returns 0,
 * or 12 (no such file), 11 (not a regular file), 30 (not a data file), 59
 * (target exists), 18 (disk full), 2 (cannot be read or written). On the
 * store of a database server both paths name files of that store: the copy
 * is made on the server from one snapshot and committed whole (59 when
 * target names a file there already, 95 when the session is gone). */
int veltrano_recman_copy_file(const char* path, const char* target);

/* What a check found. */
typedef struct {
  uint64_t records;       /* records in the file */
  uint64_t keys;          /* keys of the file spec */
  uint64_t index_entries; /* entries of every key's index */
  uint64_t pages;         /* pages walked */
  uint64_t problems;      /* problems reported */
} veltrano_recman_check_totals;

/* Called for each problem: where it is ("record 17", "key 1 entry 3030",
 * "page 12", "table key0") and what is wrong, as text. */
typedef void (*veltrano_recman_problem_report)(void* context, const char* where, const char* what);

/* Reads a whole data file in one read transaction and checks it: its pages
 * (each where its parent says, of the kind and bounds its level needs, the
 * counts of each table against its pages), then, when the pages are sound,
 * every record's checksum and length, every key index against the records
 * (each entry names a record whose key it is; each record is in each key
 * whose value is not null) and the counts that stat answers. Returns 0 when
 * the file was checked to its end (totals->problems says whether it is
 * damaged), else the status that stopped it: 12, 11, 30, 2 (the file is cut
 * short or its meta pages are unreadable). report may be null. */
int veltrano_recman_check_file(const char* path, veltrano_recman_problem_report report,
                               void* context, veltrano_recman_check_totals* totals);

/* One table of a data file as LMDB keeps it: its B-tree's depth and pages,
 * and its entries. */
typedef struct {
  char name[48]; /* "free pages", "main", or the file's own table ("records", "key0", ...) */
  uint32_t depth;
  uint64_t branch_pages, leaf_pages, overflow_pages, entries;
} veltrano_recman_table_stats;

#define VELTRANO_RECMAN_MAX_TABLE_STATS 136

/* A data file's pages: LMDB's own statistics of its environment and tables
 * (mdb_env_info, mdb_env_stat, mdb_stat), the pages its free table lists,
 * and the reader slots taken. */
typedef struct {
  uint64_t page_size, map_size;
  uint64_t last_page;        /* highest page number in use */
  uint64_t last_transaction; /* of the newest commit */
  uint64_t free_pages;       /* pages listed free for reuse */
  uint32_t readers, max_readers;
  uint32_t table_count; /* tables[0, table_count) */
  veltrano_recman_table_stats tables[VELTRANO_RECMAN_MAX_TABLE_STATS];
} veltrano_recman_page_stats;

/* Reads the statistics of the data file at path in one read transaction.
 * Returns 0, or 12 (no such file), 11, 30 (not a data file), 2, or 41 on the
 * store of a database server, which keeps no pages of its own. */
int veltrano_recman_file_pages(const char* path, veltrano_recman_page_stats* out);

/* Holds the file lock of a data file exclusively without opening it, as an
 * exclusive open (mode -4) does: while held, every open of the file answers
 * 85, in this process too. For putting files back while no run unit has
 * them open. Returns 0 with *handle set, 85 when a position block of any
 * process has the file open, or the status of a lock file that cannot be
 * had (11, 94, 18, 2). */
int veltrano_recman_hold_file(const char* path, int* handle);
void veltrano_recman_release_file(int handle);

#ifdef __cplusplus
}
#endif

#endif /* VELTRANO_RECMAN_H_ */
