/* A C program of the suite calling the module as any C caller would: it
 * loads libveltrano.so with dlopen, finds KOVIA03 by name, and calls it with
 * its six arguments by reference. Nothing of Veltrano is linked in; the
 * installation comes from VELTRANO_HOME.
 *
 *   c_caller LIBRARY KEY TEXT
 *
 * Inserts a record KEY+TEXT, reads it back with a get equal on KEY, and
 * prints one line a call: "<operation> <status> <record>". Exit code 0 when
 * both calls answer 0. */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef int (*file_access_program)(void*, void*, void*, void*, void*, void*);

/* The CommonArea fields a caller sets before it calls the module (offsets
 * from 0), as in the suite's own copy of the record. */
enum {
  kCommonAreaSize = 250542,
  kPathMode = 0x007A,
  kRecordManagerContextNumber = 0x080B,
  kCaseLength = 0x0AED,
  kCaseResult = 0x0AEF,
  kFatalErrorFlag = 0x0B41,
  kLockRetryLimit = 0x0B9C,
  kCreationDelegationFlag = 0x3D26D,
};

static void call(file_access_program program, unsigned char* common, const char* operation_text,
                 char record[34], int* failures) {
  char operation[5], status[7], key_number[4], open_mode[3];
  memcpy(operation, operation_text, 5);
  memset(status, '0', sizeof status);
  memcpy(key_number, "0000", 4);
  memcpy(open_mode, "000", 3);
  program(common, operation, record, status, key_number, open_mode);
  printf("%.5s %.7s %.34s\n", operation_text, status, record);
  if (memcmp(status, "0000000", 7) != 0) ++*failures;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: c_caller LIBRARY KEY TEXT\n");
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
  if (library == NULL) {
    fprintf(stderr, "c_caller: %s\n", dlerror());
    return 2;
  }
  file_access_program kovia03 = (file_access_program)dlsym(library, "KOVIA03");
  if (kovia03 == NULL) {
    fprintf(stderr, "c_caller: KOVIA03 not found: %s\n", dlerror());
    return 2;
  }
  unsigned char* common = malloc(kCommonAreaSize);
  memset(common, ' ', kCommonAreaSize);
  memset(common + kRecordManagerContextNumber, 0, 2);
  memset(common + kCaseLength, 0, 3); /* case_length and case_result */
  common[kFatalErrorFlag] = 'N';
  common[kPathMode] = '0';
  common[kCreationDelegationFlag] = 'N';
  memcpy(common + kLockRetryLimit, "0003", 4);

  char record[34];
  int failures = 0;
  memset(record, ' ', sizeof record);
  memcpy(record, argv[2], strlen(argv[2]) < 4 ? strlen(argv[2]) : 4);
  size_t text = strlen(argv[3]) < 30 ? strlen(argv[3]) : 30;
  memcpy(record + 4, argv[3], text);
  call(kovia03, common, "00002", record, &failures);
  memset(record + 4, ' ', 30);
  call(kovia03, common, "00005", record, &failures);
  free(common);
  return failures == 0 ? 0 : 1;
}
