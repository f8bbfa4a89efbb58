// KOVIA02: the file-access program of the module's second two-key data file
// (7-parameter form):
//
//   KOVIA02(CommonArea, operation, record, key_buffer, status, key_number,
//           open_mode)
//
//   record      58 bytes  data buffer of every operation, and its key buffer
//                         unless key_number is "0001"
//                           0   8  key 0
//                           0   4  first segment of key 1
//                           8  30  key_text, second segment of key 1
//                          38  20  not touched
//   key_buffer  34 bytes  key buffer in the key-1 form: bytes 0-3 the first
//                         segment, 4-33 the key text; neither read nor
//                         written otherwise
//
// It runs the standard file-access flow under "Kovia02 " (so its catalogue
// key and the program_id it hands to KOVIR01 are "KOVIA02 ") and adds:
//   - the key-1 form, chosen once per call from key_number "0001" as the
//     caller passed it: key_buffer is the operation's key buffer, its key text
//     is brought to the case that case_mode asks for ("N" lower, "M" upper,
//     anything else unchanged) on every pass, and a conflict (80) is reported
//     through SCONR31 instead of re-read;
//   - the cleaning of key_text through QUITA before every insert and update,
//     in both forms, on every pass (a lock retry or a conflict re-read cleans
//     again).
// Both changes are made in the caller's storage after the open step returns
// and before the record-manager operation, so the caller sees them whatever
// the status; a call that ends inside the open step changes neither.
//
// Returns 0; operation, key_number and open_mode come back as "00002",
// "0000" and "000".
#ifndef VELTRANO_MODULE_KOVIA02_KOVIA02_H_
#define VELTRANO_MODULE_KOVIA02_KOVIA02_H_

#include "module/frame/export.h"

VELTRANO_PROGRAM int KOVIA02(void* common_area, void* operation, void* record, void* key_buffer,
                             void* status, void* key_number, void* open_mode);

#endif  // VELTRANO_MODULE_KOVIA02_KOVIA02_H_
