/* A 32-bit Windows program of the suite calling the module as the suite's
 * programs do: it loads Veltrano.dll with LoadLibrary, finds KOVIA03 and
 * KOVIA02 with GetProcAddress and calls them with their arguments by
 * reference, as laid out in the interface header veltrano/programs.h. The
 * record manager and the suite services are stand-ins that a second library
 * registers with the run-time (STAND_INS, its start function named below).
 *
 *   dll_caller VELTRANO_DLL STAND_INS
 *
 * Every call is made three ways: with exactly the program's arguments, with
 * two null arguments more (the caller removes its arguments: cdecl), and by
 * name through the run-time's veltrano_call. Prints one line a call,
 * "<program> <operation> <status> <record>", and "<name> <calls>" for the
 * stand-ins reached; exit code 0 when every call answered as expected. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "tests/callers/caller_common_area.h"
#include "veltrano/programs.h"

typedef int (*extended_program6)(void*, void*, void*, void*, void*, void*, void*, void*);
typedef int (*extended_program7)(void*, void*, void*, void*, void*, void*, void*, void*, void*);
typedef int (*call_function)(const char*, int, void**);
typedef int (*start_function)(void);
typedef int (*count_function)(const char*);

enum Way { kExact, kExtraNulls, kByName, kWays };
static const char* const kWayNames[kWays] = {"exact", "extra-nulls", "by-name"};

static int failures = 0;
static call_function veltrano_call_by_name = NULL;

static void expect(const char* what, const char* got, const char* wanted, size_t n) {
  if (memcmp(got, wanted, n) != 0) {
    fprintf(stderr, "dll_caller: %s is \"%.*s\", not \"%.*s\"\n", what, (int)n, got, (int)n,
            wanted);
    ++failures;
  }
}

/* KOVIA03: operation, record (34), status, key number, open mode. */
static void call_kovia03(FARPROC program, enum Way way, unsigned char* common,
                         const char* operation_text, char record[VELTRANO_KOVIA03_RECORD_WIDTH],
                         const char* wanted_status) {
  struct kovia03_parameters p;
  set_kovia03_parameters(&p, operation_text, ' ');
  void* args[6] = {common, p.operation, record, p.status, p.key_number, p.open_mode};
  if (way == kExact) {
    ((veltrano_program6)program)(args[0], args[1], args[2], args[3], args[4], args[5]);
  } else if (way == kExtraNulls) {
    ((extended_program6)program)(args[0], args[1], args[2], args[3], args[4], args[5], NULL, NULL);
  } else {
    veltrano_call_by_name("KOVIA03", 6, args);
  }
  printf("KOVIA03 %s %.5s %.7s %.*s\n", kWayNames[way], operation_text, p.status,
         (int)VELTRANO_KOVIA03_RECORD_WIDTH, record);
  expect("KOVIA03's status", p.status, wanted_status, sizeof p.status);
  expect("KOVIA03's operation on return", p.operation, "00002", sizeof p.operation);
}

/* KOVIA02: operation, record (58), key buffer (34), status, key number, open mode. */
static void call_kovia02(FARPROC program, enum Way way, unsigned char* common,
                         const char* operation_text, char record[VELTRANO_KOVIA02_RECORD_WIDTH],
                         char key_buffer[VELTRANO_KOVIA02_KEY_BUFFER_WIDTH],
                         const char* key_number_text, const char* wanted_status) {
  char operation[VELTRANO_KOVIA02_OPERATION_WIDTH], status[VELTRANO_KOVIA02_STATUS_WIDTH];
  char key_number[VELTRANO_KOVIA02_KEY_NUMBER_WIDTH], open_mode[VELTRANO_KOVIA02_OPEN_MODE_WIDTH];
  memcpy(operation, operation_text, sizeof operation);
  memset(status, ' ', sizeof status);
  memcpy(key_number, key_number_text, sizeof key_number);
  memset(open_mode, '0', sizeof open_mode);
  void* args[7] = {common, operation, record, key_buffer, status, key_number, open_mode};
  if (way == kExact) {
    ((veltrano_program7)program)(args[0], args[1], args[2], args[3], args[4], args[5], args[6]);
  } else if (way == kExtraNulls) {
    ((extended_program7)program)(args[0], args[1], args[2], args[3], args[4], args[5], args[6],
                                 NULL, NULL);
  } else {
    veltrano_call_by_name("KOVIA02", 7, args);
  }
  printf("KOVIA02 %s %.5s %.7s %.*s|%.*s\n", kWayNames[way], operation_text, status,
         (int)VELTRANO_KOVIA02_RECORD_WIDTH, record, (int)VELTRANO_KOVIA02_KEY_BUFFER_WIDTH,
         key_buffer);
  expect("KOVIA02's status", status, wanted_status, sizeof status);
  expect("KOVIA02's key number on return", key_number, "0000", sizeof key_number);
}

static void fill(char* area, size_t width, const char* text) {
  memset(area, ' ', width);
  memcpy(area, text, strlen(text) < width ? strlen(text) : width);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: dll_caller VELTRANO_DLL STAND_INS\n");
    return 2;
  }
  HMODULE veltrano = LoadLibraryA(argv[1]);
  if (veltrano == NULL) {
    fprintf(stderr, "dll_caller: cannot load %s (error %lu)\n", argv[1], GetLastError());
    return 2;
  }
  FARPROC kovia03 = GetProcAddress(veltrano, "KOVIA03");
  FARPROC kovia02 = GetProcAddress(veltrano, "KOVIA02");
  if (kovia03 == NULL || kovia02 == NULL) {
    fprintf(stderr, "dll_caller: KOVIA03 or KOVIA02 is not exported\n");
    return 2;
  }
  /* The run-time came with Veltrano.dll, which imports it. */
  HMODULE runtime = GetModuleHandleA("libveltrano-runtime.dll");
  veltrano_call_by_name =
      runtime != NULL ? (call_function)GetProcAddress(runtime, "veltrano_call") : NULL;
  HMODULE stand_ins = LoadLibraryA(argv[2]);
  start_function start = stand_ins != NULL
                             ? (start_function)GetProcAddress(stand_ins, "veltrano_stand_ins_start")
                             : NULL;
  count_function calls = stand_ins != NULL
                             ? (count_function)GetProcAddress(stand_ins, "veltrano_stand_ins_calls")
                             : NULL;
  if (veltrano_call_by_name == NULL || start == NULL || calls == NULL || start() != 0) {
    fprintf(stderr, "dll_caller: the run-time or the stand-ins are not there\n");
    return 2;
  }

  unsigned char* common = new_caller_common_area('M');
  for (int way = 0; way < kWays; ++way) {
    /* KOVIA03: an insert of a new key, the same again (5: duplicate), and a
     * get equal that reads the record back. */
    char key[5];
    snprintf(key, sizeof key, "A%03d", way);
    char record[VELTRANO_KOVIA03_RECORD_WIDTH];
    char text[40];
    snprintf(text, sizeof text, "%sinserted %s", key, kWayNames[way]);
    fill(record, sizeof record, text);
    call_kovia03(kovia03, way, common, "00002", record, "0000000");
    call_kovia03(kovia03, way, common, "00002", record, "0000005");
    fill(record, sizeof record, key);
    call_kovia03(kovia03, way, common, "00005", record, "0000000");
    expect("KOVIA03's record read back", record, text, strlen(text));

    /* KOVIA02: an insert, a get equal that reads it back, and a get equal
     * in the key-1 form (the key buffer is the key), its key text brought to
     * upper case before the call (case mode M); no record has that key. */
    char record2[VELTRANO_KOVIA02_RECORD_WIDTH], key_buffer[VELTRANO_KOVIA02_KEY_BUFFER_WIDTH];
    char key0[9];
    snprintf(key0, sizeof key0, "K%03dB002", way);
    snprintf(text, sizeof text, "%sMixed Text %d", key0, way);
    fill(record2, sizeof record2, text);
    fill(key_buffer, sizeof key_buffer, "");
    call_kovia02(kovia02, way, common, "00002", record2, key_buffer, "0000", "0000000");
    fill(record2, sizeof record2, key0);
    call_kovia02(kovia02, way, common, "00005", record2, key_buffer, "0000", "0000000");
    expect("KOVIA02's record read back", record2, text, strlen(text));
    fill(key_buffer, sizeof key_buffer, "K00xmixed text");
    key_buffer[3] = (char)('0' + way);
    call_kovia02(kovia02, way, common, "00005", record2, key_buffer, "0001", "0000004");
    expect("KOVIA02's key text in upper case", key_buffer + 4, "MIXED TEXT", 10);
  }
  free(common);
  static const char* const kStandIns[] = {"_BTRV", "SCONA02", "QUITA", "CBL_TOUPPER"};
  for (size_t i = 0; i < sizeof kStandIns / sizeof kStandIns[0]; ++i) {
    int n = calls(kStandIns[i]);
    printf("%s %d\n", kStandIns[i], n);
    if (n <= 0) ++failures;
  }
  printf("%s\n", failures == 0 ? "all calls answered as expected" : "some calls went wrong");
  return failures == 0 ? 0 : 1;
}
