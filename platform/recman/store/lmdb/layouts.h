// The layouts of an LMDB data file of this store and the number of its
// tables.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LAYOUTS_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LAYOUTS_H_

#include <cstdint>

#include "platform/recman/file_spec.h"

namespace veltrano::recman::store_lmdb {

// The layouts, told apart by the meta table's "format" value.
//
// The first (0x01): "records" holds each record under its address (an
// integer key), and "keyK" maps each entry of key K to an address. A read
// along a key makes two lookups, one in the key's tree and one by address,
// and a walk along a key reads its records in no order of theirs.
//
// The second (0x02), that of every file created now: records are kept in
// key 0's order. "key0" maps each entry of key 0 to the address (4 bytes)
// followed by the record, so that a get along key 0 reads one tree and a
// walk along it reads neighbouring pages. "addresses" maps each address to
// where its record is: kUnderKey0 followed by the record's entry of key 0,
// or, for a record whose key 0 is null (it has no entry there), kHere
// followed by the record itself. The other keys map each entry to the
// address followed by the record's entry of key 0 as it was when the entry
// was written: a hint that goes to the record in one lookup while it holds,
// and is passed over for the address when it no longer does.
// Addresses (get position, get direct, steps in address order, record
// locks) stay those given out; a file of the first layout is read and
// written in its own layout.
constexpr char kFirstLayout[16] = {'V', 'E', 'L', 'T', 'R', 'A', 'N', 'O',
                                   '-', 'R', 'E', 'C', 'M', 'A', 'N', 0x01};
constexpr char kKeyOrderLayout[16] = {'V', 'E', 'L', 'T', 'R', 'A', 'N', 'O',
                                      '-', 'R', 'E', 'C', 'M', 'A', 'N', 0x02};
constexpr uint8_t kUnderKey0 = 'K';
constexpr uint8_t kHere = 'R';
constexpr unsigned kMaxTables = 2 + 1 + kMaxKeys;

}  // namespace veltrano::recman::store_lmdb

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LAYOUTS_H_
