/* Veltrano host run-time: the keyed-file handler EXTFH.
 *
 * EXTFH keeps indexed files of fixed- or bounded-length records under one
 * unique primary key, for the suite's programs that own such files (KOVIA01's
 * auxiliary file among them). It is a built-in program of the run-time,
 * called by name with two arguments by reference:
 *
 *   EXTFH(operation code, file-control block)
 *
 *   operation code      2 bytes: 0xFA, then the operation (VELTRANO_FH_*)
 *   file-control block  VELTRANO_FCB_SIZE bytes, layout below
 *
 * File-control block, 64 bytes, offsets from 0. Integers are little-endian
 * and unsigned; addresses are native pointers (8 bytes on a 64-bit host,
 * held in the low bytes of their 8-byte slot on a 32-bit one). "caller" marks
 * what the caller sets before the open, "handler" what EXTFH sets.
 *
 *   file_status     @0   2 chars   handler: status of the last call ("00")
 *   open_state      @2   1 char    handler: '0' closed, 'I' input, 'O' output,
 *                                  'U' input-output, 'E' extend; the caller
 *                                  sets '0' before the first open
 *   organisation    @3   1 char    caller: 'I' (indexed, the only one served)
 *   min_length      @4   2 bytes   caller: minimum record length
 *   max_length      @6   2 bytes   caller: maximum record length (1..65535)
 *   record_length   @8   2 bytes   caller: length of the record to write or
 *                                  rewrite (ignored when min = max, then the
 *                                  maximum is used); handler: length of the
 *                                  record read
 *   key_offset      @10  2 bytes   caller: offset of the primary key in the
 *                                  record, from 0
 *   key_length      @12  2 bytes   caller: length of the primary key
 *                                  (1..VELTRANO_FH_MAX_KEY_LENGTH); the key
 *                                  lies within min_length
 *   key_duplicates  @14  1 char    caller: 'U' (unique, the only one served)
 *   reserved        @15  1 byte    zero
 *   name_length     @16  2 bytes   caller: number of bytes of the name
 *   reserved        @18  6 bytes   zero
 *   name_address    @24  8 bytes   caller: address of the file name, as the
 *                                  suite writes it (space-padded; resolved by
 *                                  veltrano_resolve_path)
 *   record_address  @32  8 bytes   caller: address of the record area,
 *                                  max_length bytes
 *   handle          @40  8 bytes   handler: the open file; set by open,
 *                                  zero after close. The caller sets zero
 *                                  before the first open and never changes it
 *   reserved        @48  16 bytes  zero
 *
 * The definition (lengths, key, organisation) is read from the block at open
 * and kept with the open file; changing it while the file is open has no
 * effect until the next open. The name and record addresses are read at
 * every call that uses them.
 *
 * Operations. The record key is always taken from the record area, at
 * key_offset. Access is dynamic: by key and in key order on the same open.
 *
 *   FA 00 open input         the file must exist ("35" otherwise)
 *   FA 01 open output        leaves an empty file of the block's definition,
 *                            whether or not a file of that name existed; a
 *                            file that is not a keyed file of this handler is
 *                            left alone ("39")
 *   FA 02 open input-output  the file must exist
 *   FA 03 open extend        the file must exist; writes must come in
 *                            ascending key order after its last record
 *   FA 80 close
 *   FA 10 write              adds the record; "22" when its key is there
 *   FA 11 rewrite            replaces the record of the same key; "23" when
 *                            there is none
 *   FA 12 delete             removes the record with the record area's key;
 *                            "23" when there is none
 *   FA 20 read by key        reads the record with the record area's key into
 *                            the record area and makes it the position for
 *                            read next
 *   FA 21 read next          reads the record after the position (the first
 *                            one right after an open), in ascending key order
 *   FA 22 start              positions before the first record whose key is
 *                            greater than or equal to the record area's key
 *
 * Open input, input-output and extend refuse a file whose definition is not
 * the block's ("39"); open output gives a file of this handler the block's
 * definition.
 *
 * File statuses, two characters, in the usual meaning:
 *   "00" success                       "10" end of file on read next
 *   "21" key out of order (extend)     "22" duplicate key on write
 *   "23" record not found              "24" file full
 *   "30" permanent error (I/O, invalid file name, no usable place)
 *   "35" file not found on open input, input-output or extend
 *   "37" access to the file denied     "39" the file does not match the
 *                                           definition or is not of this handler
 *   "41" open on a file already open   "42" close on a file not open
 *   "44" record length outside min..max on write or rewrite
 *   "46" read next with no valid position (after "10", a failed read or start)
 *   "47" read or start on a file not open for input or input-output
 *   "48" write on a file not open for output, input-output or extend
 *   "49" rewrite or delete on a file not open for input-output
 *   "61" the file is in use by another open that excludes this one
 *   "90" invalid control block, definition or address
 *   "91" unknown operation code
 *
 * Storage and sharing: one file per name, an LMDB environment in a single
 * file (no lock file beside it); every write is one committed transaction,
 * so a crash leaves the file as it was before the write or after it. An open
 * for output, input-output or extend holds the file exclusively; opens for
 * input share it with each other. A conflicting open answers "61" at once.
 *
 * Return value: 0 when the file status starts with '0' or '1', 1 otherwise.
 * Thread safety: one call at a time per control block; distinct blocks may
 * be used from distinct threads.
 */
#ifndef VELTRANO_EXTFH_H_
#define VELTRANO_EXTFH_H_

#define VELTRANO_FCB_SIZE 64

#define VELTRANO_FCB_FILE_STATUS 0
#define VELTRANO_FCB_OPEN_STATE 2
#define VELTRANO_FCB_ORGANISATION 3
#define VELTRANO_FCB_MIN_LENGTH 4
#define VELTRANO_FCB_MAX_LENGTH 6
#define VELTRANO_FCB_RECORD_LENGTH 8
#define VELTRANO_FCB_KEY_OFFSET 10
#define VELTRANO_FCB_KEY_LENGTH 12
#define VELTRANO_FCB_KEY_DUPLICATES 14
#define VELTRANO_FCB_NAME_LENGTH 16
#define VELTRANO_FCB_NAME_ADDRESS 24
#define VELTRANO_FCB_RECORD_ADDRESS 32
#define VELTRANO_FCB_HANDLE 40

/* open_state values */
#define VELTRANO_FCB_CLOSED '0'
#define VELTRANO_FCB_INPUT 'I'
#define VELTRANO_FCB_OUTPUT 'O'
#define VELTRANO_FCB_IO 'U'
#define VELTRANO_FCB_EXTEND 'E'

#define VELTRANO_FCB_INDEXED 'I'
#define VELTRANO_FCB_UNIQUE 'U'

#define VELTRANO_FH_MAX_KEY_LENGTH 255

/* First byte of every operation code, then the second byte: */
#define VELTRANO_FH_PREFIX 0xFA
#define VELTRANO_FH_OPEN_INPUT 0x00
#define VELTRANO_FH_OPEN_OUTPUT 0x01
#define VELTRANO_FH_OPEN_IO 0x02
#define VELTRANO_FH_OPEN_EXTEND 0x03
#define VELTRANO_FH_CLOSE 0x80
#define VELTRANO_FH_WRITE 0x10
#define VELTRANO_FH_REWRITE 0x11
#define VELTRANO_FH_DELETE 0x12
#define VELTRANO_FH_READ_KEY 0x20
#define VELTRANO_FH_READ_NEXT 0x21
#define VELTRANO_FH_START 0x22

#endif /* VELTRANO_EXTFH_H_ */
