/* The CommonArea as the callers' test programs hand it over: spaces, its
 * integer fields zero, and the fields a caller sets. The C caller on Linux
 * and the DLL caller on Windows share it; it needs only the generated
 * veltrano/programs.h and the C library. */
#ifndef VELTRANO_TESTS_CALLERS_CALLER_COMMON_AREA_H_
#define VELTRANO_TESTS_CALLERS_CALLER_COMMON_AREA_H_

#include <stdlib.h>
#include <string.h>

#include "veltrano/programs.h"

/* A new CommonArea (free() it), with case_mode set to the given character. */
static unsigned char* new_caller_common_area(char case_mode) {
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

#endif /* VELTRANO_TESTS_CALLERS_CALLER_COMMON_AREA_H_ */
