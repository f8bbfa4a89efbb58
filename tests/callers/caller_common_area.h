/* The CommonArea as the callers' test programs hand it over: spaces, its
 * integer fields zero, and the fields a caller sets; and KOVIA03's other
 * parameters. The C caller on Linux and the DLL callers on Windows share
 * it; it needs only the generated veltrano/programs.h and the C library. */
#ifndef VELTRANO_TESTS_CALLERS_CALLER_COMMON_AREA_H_
#define VELTRANO_TESTS_CALLERS_CALLER_COMMON_AREA_H_

#include <stdlib.h>
#include <string.h>

#include "veltrano/programs.h"

/* A new CommonArea (free() it), with case_mode set to the given character. */
static inline unsigned char* new_caller_common_area(char case_mode) {
  unsigned char* common = malloc(VELTRANO_COMMON_AREA_SIZE);
  if (common == NULL) return NULL;
  memset(common, ' ', VELTRANO_COMMON_AREA_SIZE);
  memset(common + VELTRANO_COMMON_AREA_RECORD_MANAGER_CONTEXT_NUMBER_OFFSET, 0,
         VELTRANO_COMMON_AREA_RECORD_MANAGER_CONTEXT_NUMBER_WIDTH);
  memset(common + VELTRANO_COMMON_AREA_CASE_LENGTH_OFFSET, 0,
         VELTRANO_COMMON_AREA_CASE_LENGTH_WIDTH);
  memset(common + VELTRANO_COMMON_AREA_CASE_RESULT_OFFSET, 0,
         VELTRANO_COMMON_AREA_CASE_RESULT_WIDTH);
  common[VELTRANO_COMMON_AREA_FATAL_ERROR_FLAG_OFFSET] = 'N';
  common[VELTRANO_COMMON_AREA_PATH_MODE_OFFSET] = '0';
  common[VELTRANO_COMMON_AREA_CREATION_DELEGATION_FLAG_OFFSET] = 'N';
  common[VELTRANO_COMMON_AREA_CASE_MODE_OFFSET] = (unsigned char)case_mode;
  memcpy(common + VELTRANO_COMMON_AREA_LOCK_RETRY_LIMIT_OFFSET, "0003",
         VELTRANO_COMMON_AREA_LOCK_RETRY_LIMIT_WIDTH);
  return common;
}

/* KOVIA03's parameters besides the CommonArea and the record. */
struct kovia03_parameters {
  char operation[VELTRANO_KOVIA03_OPERATION_WIDTH];
  char status[VELTRANO_KOVIA03_STATUS_WIDTH];
  char key_number[VELTRANO_KOVIA03_KEY_NUMBER_WIDTH];
  char open_mode[VELTRANO_KOVIA03_OPEN_MODE_WIDTH];
};

/* The parameters of one call of operation_text (5 digits): the status filled
 * with status_fill, key number 0 and open mode 0. */
static inline void set_kovia03_parameters(struct kovia03_parameters* p, const char* operation_text,
                                   char status_fill) {
  memcpy(p->operation, operation_text, sizeof p->operation);
  memset(p->status, status_fill, sizeof p->status);
  memset(p->key_number, '0', sizeof p->key_number);
  memset(p->open_mode, '0', sizeof p->open_mode);
}

#endif /* VELTRANO_TESTS_CALLERS_CALLER_COMMON_AREA_H_ */
