/* A 32-bit Windows program of the suite that ends after its calls: it loads
 * Veltrano.dll with LoadLibrary, then a library of the suite's kind whose
 * program keeps a working state in the process's run unit (ENDSTATE, loaded
 * before the suite's services and the record manager, which the run-time
 * loads on the first call), calls KOVIA03 by GetProcAddress on the
 * installation of VELTRANO_HOME, and ends: either after FreeLibrary of both
 * ("free") or with them still loaded ("keep").
 *
 *   process_end_caller VELTRANO_DLL free|keep KEY STATE_LIBRARY MARKER
 *
 * KOVIA03 inserts a record that starts with KEY (its file is opened and kept
 * open in the program's state) and reads it back. Prints "ending" when main
 * returns; exit code 0 when the calls answered as expected and the process
 * ended cleanly. What the end released is for the tests after it to read:
 * MARKER, written by ENDSTATE's release, and the data file. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tests/callers/caller_common_area.h"
#include "veltrano/programs.h"

typedef int (*state_program)(const char* marker);

static int call_kovia03(FARPROC program, unsigned char* common, const char* operation_text,
                        char record[VELTRANO_KOVIA03_RECORD_WIDTH], const char* wanted) {
  struct kovia03_parameters p;
  set_kovia03_parameters(&p, operation_text, ' ');
  ((veltrano_program6)program)(common, p.operation, record, p.status, p.key_number, p.open_mode);
  printf("KOVIA03 %.5s %.7s\n", operation_text, p.status);
  if (memcmp(p.status, wanted, sizeof p.status) != 0) {
    fprintf(stderr, "process_end_caller: KOVIA03 %.5s answered %.7s\n", operation_text, p.status);
    return 1;
  }
  return 0;
}

static HMODULE load(const char* path) {
  HMODULE library = LoadLibraryA(path);
  if (library == NULL)
    fprintf(stderr, "process_end_caller: %s cannot be loaded (%lu)\n", path, GetLastError());
  return library;
}

int main(int argc, char** argv) {
  if (argc != 6 || (strcmp(argv[2], "free") != 0 && strcmp(argv[2], "keep") != 0)) {
    fprintf(stderr, "usage: process_end_caller VELTRANO_DLL free|keep KEY STATE_LIBRARY MARKER\n");
    return 2;
  }
  HMODULE veltrano = load(argv[1]);
  HMODULE state_library = load(argv[4]);
  if (veltrano == NULL || state_library == NULL) return 2;
  FARPROC kovia03 = GetProcAddress(veltrano, "KOVIA03");
  state_program endstate = (state_program)GetProcAddress(state_library, "ENDSTATE");
  unsigned char* common = new_caller_common_area(' ');
  if (kovia03 == NULL || endstate == NULL || common == NULL) return 2;
  int failures = endstate(argv[5]) == 0 ? 0 : 1;
  char record[VELTRANO_KOVIA03_RECORD_WIDTH];
  memset(record, ' ', sizeof record);
  memcpy(record, argv[3], strlen(argv[3]) < sizeof record ? strlen(argv[3]) : sizeof record);
  failures += call_kovia03(kovia03, common, "00002", record, "0000000");
  failures += call_kovia03(kovia03, common, "00005", record, "0000000");
  free(common);
  if (strcmp(argv[2], "free") == 0) {
    /* The states hold their libraries: both stay until the end all the same. */
    if (!FreeLibrary(state_library) || !FreeLibrary(veltrano)) {
      fprintf(stderr, "process_end_caller: FreeLibrary failed (%lu)\n", GetLastError());
      ++failures;
    }
  }
  printf("ending\n");
  fflush(stdout);
  return failures == 0 ? 0 : 1;
}
