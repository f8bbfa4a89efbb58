/* One public entry of Veltrano's libraries as the first call of a fresh
 * process, as a caller outside the project makes it: nothing set up before,
 * the installation's start-up left on (VELTRANO_HOME names the data
 * directory, or the default one is looked for).
 *
 *   first_call link ENTRY          the entries of the libraries this program
 *                                  is linked with (built with
 *                                  FIRST_CALL_LINKED)
 *   first_call load DIR ENTRY      the library that holds ENTRY loaded from
 *                                  DIR with dlopen (LoadLibrary on Windows)
 *                                  and the entry found by name
 *   first_call ... list            the entries, one a line
 *   first_call ... at-once ENTRY   ENTRY from two threads at once, as the
 *                                  process's first two calls
 *
 * Prints "ENTRY answered RESULT" and exits with 0 when the entry returns.
 * veltrano_stop_run ends the process with exit code 3 instead. A call that
 * never returns is the fault this program is for: its caller bounds the wait.
 *
 * The entries of the record manager name an operation after a colon
 * ("_BTRV:open"); "_BTRV:create-on-chosen-store" chooses the store first
 * with veltrano_recman_use_store, from FIRST_CALL_STORE and
 * FIRST_CALL_CONNECTION (FIRST_CALL_SCHEMA), then creates FIRST.DAT. The
 * suite's services are reached by name through veltrano_call
 * ("call:SCONA02"). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#endif
#include <stdatomic.h>

#include "caller_common_area.h"
#include "veltrano/programs.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

/* The suite library's start-up, which the run-time calls once per process. */
int veltrano_suite_start(void);

enum library { kRecordManager, kRunTime, kModule, kSuite };

static const char* library_dir = NULL;

#ifdef FIRST_CALL_LINKED
#define FIND(library, type, name) ((type)&name)
#else
static const char* library_file(enum library library) {
  switch (library) {
    case kRecordManager:
      return FIRST_CALL_RECMAN_FILE;
    case kRunTime:
      return FIRST_CALL_RUNTIME_FILE;
    case kModule:
      return FIRST_CALL_MODULE_FILE;
    default:
      return FIRST_CALL_SUITE_FILE;
  }
}

static void* find_symbol(enum library library, const char* name) {
  char path[4096];
  snprintf(path, sizeof path, "%s/%s", library_dir, library_file(library));
#ifdef _WIN32
  HMODULE handle = LoadLibraryA(path);
  void* symbol = handle ? (void*)GetProcAddress(handle, name) : NULL;
#else
  void* handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  void* symbol = handle ? dlsym(handle, name) : NULL;
#endif
  if (symbol == NULL) {
    printf("%s not found in %s\n", name, path);
    exit(2);
  }
  return symbol;
}
#define FIND(library, type, name) ((type)find_symbol(library, #name))
#endif

typedef int (*btrv_function)(int16_t*, int16_t*, void*, void*, uint16_t*, void*, int16_t*, void*,
                             int16_t*);
typedef int (*program_function)(int, void**);

static int answered(const char* entry, long result) {
  printf("%s answered %ld\n", entry, result);
  fflush(stdout);
  return 0;
}

static int nothing(int argc, void** argv) {
  (void)argc;
  (void)argv;
  return 0;
}
static void* new_state(void) {
  return malloc(1);
}
static void free_state(void* state) {
  free(state);
}

/* One record-manager call: the path (for open and create) in a key buffer of
 * its own, a create's file spec of one 4-byte key. */
static int btrv(const char* entry, const char* what) {
  btrv_function call = FIND(kRecordManager, btrv_function, _BTRV);
  int16_t operation = 0, status = -1, key_number = 0, context_number = 0;
  uint16_t length = 0;
  unsigned char block[128], data[64], key[64], context[15];
  memset(block, 0, sizeof block);
  memset(data, 0, sizeof data);
  memset(key, ' ', sizeof key);
  memset(context, ' ', sizeof context);
  if (strcmp(what, "open") == 0 || strcmp(what, "open-after-own-settings") == 0) {
    memcpy(key, "DATA\\KOVIA03.DAT", 16);
    length = 9;
    if (strcmp(what, "open-after-own-settings") == 0) {
      /* The program's own durability and lock wait, before the start-up
       * that the open runs: kept against the settings' (process, 2000). */
      FIND(kRecordManager, int (*)(int), veltrano_recman_set_durability)
      (VELTRANO_RECMAN_DURABILITY_SYNC);
      FIND(kRecordManager, void (*)(uint32_t), veltrano_recman_set_lock_wait_ms)(1234);
    }
  } else if (strcmp(what, "create") == 0 || strcmp(what, "create-on-chosen-store") == 0) {
    operation = VELTRANO_RECMAN_OP_CREATE;
    memcpy(key, "DATA\\FIRST.DAT", 14);
    /* Record length 34, page size 1024, one key: 4 bytes at 1, modifiable. */
    memset(data, 0, 32);
    data[0] = 34;
    data[3] = 4;
    data[4] = 1;
    data[16] = 1;
    data[18] = 4;
    data[20] = 2;
    length = 32;
    if (strcmp(what, "create-on-chosen-store") == 0) {
      typedef int (*use_store_function)(const char*, const char*, const char*);
      use_store_function use = FIND(kRecordManager, use_store_function, veltrano_recman_use_store);
      const char* store = getenv("FIRST_CALL_STORE");
      int chosen =
          use(store ? store : "lmdb", getenv("FIRST_CALL_CONNECTION"), getenv("FIRST_CALL_SCHEMA"));
      if (chosen != 0) {
        printf("the store could not be chosen: %d\n", chosen);
        return 2;
      }
    }
  } else if (strcmp(what, "get-equal") == 0) {
    operation = VELTRANO_RECMAN_OP_GET_EQUAL;
    length = sizeof data;
  } else if (strcmp(what, "version") == 0) {
    operation = 26;
    length = sizeof data;
  } else {
    printf("no such record-manager operation here: %s\n", what);
    return 2;
  }
  call(&operation, &status, block, data, &length, key, &key_number, context, &context_number);
  if (strcmp(what, "open-after-own-settings") == 0)
    printf("durability %d, lock wait %ld\n",
           FIND(kRecordManager, int (*)(void), veltrano_recman_durability)(),
           (long)FIND(kRecordManager, uint32_t(*)(void), veltrano_recman_lock_wait_ms)());
  return answered(entry, status);
}

/* A file-access program's get equal, or KOVIR01's creation of KOVIA03's
 * file, with the CommonArea a caller hands over. */
static int module_program(const char* entry) {
  unsigned char* common = new_caller_common_area(' ');
  char operation[5], status[7], key_number[4], open_mode[3];
  unsigned char record[1024], key_buffer[256];
  memcpy(operation, "00005", 5);
  memset(status, ' ', sizeof status);
  memcpy(key_number, "0000", 4);
  memcpy(open_mode, "000", 3);
  memset(record, ' ', sizeof record);
  memset(key_buffer, ' ', sizeof key_buffer);
  int result;
  if (strcmp(entry, "KOVIR01") == 0) {
    char caller[8], program_id[8], path[44], created[2];
    uint16_t record_length = 34, page_size = 1024;
    memcpy(caller, "FIRST   ", 8);
    memcpy(program_id, "KOVIA03 ", 8);
    memset(path, ' ', sizeof path);
    memcpy(path, "DATA\\KOVIA03.DAT", 16);
    memset(created, ' ', sizeof created);
    int (*kovir01)(void*, void*, void*, void*, void*, void*, void*) =
        FIND(kModule, int (*)(void*, void*, void*, void*, void*, void*, void*), KOVIR01);
    result = kovir01(common, caller, program_id, path, &record_length, &page_size, created);
    printf("%s result %.2s\n", entry, created);
  } else if (strcmp(entry, "KOVIA01") == 0 || strcmp(entry, "KOVIA02") == 0) {
    typedef int (*seven)(void*, void*, void*, void*, void*, void*, void*);
    seven program = strcmp(entry, "KOVIA01") == 0 ? FIND(kModule, seven, KOVIA01)
                                                  : FIND(kModule, seven, KOVIA02);
    result = program(common, operation, record, key_buffer, status, key_number, open_mode);
    printf("%s status %.7s\n", entry, status);
  } else {
    typedef int (*six)(void*, void*, void*, void*, void*, void*);
    six program = NULL;
    if (strcmp(entry, "KOVIA03") == 0) program = FIND(kModule, six, KOVIA03);
    if (strcmp(entry, "KOVIA04") == 0) program = FIND(kModule, six, KOVIA04);
    if (strcmp(entry, "KOVIA05") == 0) program = FIND(kModule, six, KOVIA05);
    if (strcmp(entry, "KOVIA06") == 0) program = FIND(kModule, six, KOVIA06);
    if (program == NULL) return 2;
    result = program(common, operation, record, status, key_number, open_mode);
    printf("%s status %.7s\n", entry, status);
  }
  free(common);
  return answered(entry, result);
}

/* A suite service by name, with arguments wide enough for any of them. */
static int service(const char* entry, const char* name) {
  typedef int (*call_function)(const char*, int, void**);
  call_function call = FIND(kRunTime, call_function, veltrano_call);
  unsigned char* common = new_caller_common_area(' ');
  static unsigned char buffers[8][4096];
  for (int i = 0; i < 8; ++i) memset(buffers[i], ' ', sizeof buffers[i]);
  void* argv[8] = {common,     buffers[1], buffers[2], buffers[3],
                   buffers[4], buffers[5], buffers[6], buffers[7]};
  int argc = 7;
  if (strcmp(name, "EXIST") == 0) {
    argv[0] = buffers[0];
    memcpy(buffers[0], "DATA\\KOVIA03.DAT", 16);
    argc = 2;
  } else if (strcmp(name, "SCONA02") == 0) {
    /* (CommonArea, operation, catalogue record, status, key_number,
     * open_mode): a get equal of KOVIA03's entry. */
    memcpy(buffers[1], "00005", 5);
    memcpy(buffers[2], "KOVIA03 ", 8);
    memcpy(buffers[4], "0000", 4);
    memcpy(buffers[5], "00r", 3);
    argc = 6;
  } else if (strcmp(name, "QUITA") == 0) {
    uint32_t length = 10;
    memcpy(buffers[2], &length, sizeof length);
    argc = 3;
  } else if (strcmp(name, "Sconr974") == 0) {
    argc = 2;
  }
  int result = call(name, argc, argv);
  free(common);
  return answered(entry, result);
}

static const char* const kEntries[] = {"_BTRV:open",
                                       "_BTRV:create",
                                       "_BTRV:get-equal",
                                       "_BTRV:version",
                                       "_BTRV:create-on-chosen-store",
                                       "veltrano_recman_strerror",
                                       "veltrano_recman_operation_name",
                                       "veltrano_recman_restart",
                                       "veltrano_recman_set_durability",
                                       "veltrano_recman_durability",
                                       "veltrano_recman_set_lock_wait_ms",
                                       "veltrano_recman_lock_wait_ms",
                                       "veltrano_recman_offer_durability",
                                       "veltrano_recman_offer_lock_wait_ms",
                                       "_BTRV:open-after-own-settings",
                                       "veltrano_recman_use_store",
                                       "veltrano_recman_offer_store",
                                       "veltrano_recman_install",
                                       "veltrano_recman_copy_file",
                                       "veltrano_recman_check_file",
                                       "veltrano_recman_hold_file",
                                       "veltrano_recman_release_file",
                                       "veltrano_register",
                                       "veltrano_provide",
                                       "veltrano_call",
                                       "veltrano_cancel",
                                       "veltrano_lookup",
                                       "veltrano_call_entry",
                                       "veltrano_program_state",
                                       "veltrano_program_state_memo",
                                       "veltrano_locate_library",
                                       "veltrano_run",
                                       "veltrano_first_program",
                                       "veltrano_current_date",
                                       "veltrano_current_time",
                                       "veltrano_current_date_time",
                                       "veltrano_stop_run",
                                       "veltrano_process_ending",
                                       "veltrano_resolve_path",
                                       "veltrano_set_data_root",
                                       "veltrano_map_drive",
                                       "veltrano_set_suite_module",
                                       "veltrano_suite_module",
                                       "veltrano_set_library_path",
                                       "KOVIA01",
                                       "KOVIA02",
                                       "KOVIA03",
                                       "KOVIA04",
                                       "KOVIA05",
                                       "KOVIA06",
                                       "KOVIR01",
                                       "veltrano_suite_start",
                                       "call:EXIST",
                                       "call:SCONA02",
                                       "call:SCONR01",
                                       "call:SCONR31",
                                       "call:Sconr995",
                                       "call:Sconr974",
                                       "call:Smena04",
                                       "call:QUITA",
                                       "call:Sconr776"};

static int recman_entry(const char* e) {
  if (strcmp(e, "veltrano_recman_strerror") == 0) {
    const char* (*f)(int) = FIND(kRecordManager, const char* (*)(int), veltrano_recman_strerror);
    printf("%s\n", f(2));
    return answered(e, 0);
  }
  if (strcmp(e, "veltrano_recman_operation_name") == 0) {
    const char* (*f)(int) =
        FIND(kRecordManager, const char* (*)(int), veltrano_recman_operation_name);
    printf("%s\n", f(5));
    return answered(e, 0);
  }
  if (strcmp(e, "veltrano_recman_restart") == 0) {
    FIND(kRecordManager, void (*)(void), veltrano_recman_restart)();
    return answered(e, 0);
  }
  if (strcmp(e, "veltrano_recman_set_durability") == 0)
    return answered(e, FIND(kRecordManager, int (*)(int),
                            veltrano_recman_set_durability)(VELTRANO_RECMAN_DURABILITY_PROCESS));
  if (strcmp(e, "veltrano_recman_durability") == 0)
    return answered(e, FIND(kRecordManager, int (*)(void), veltrano_recman_durability)());
  if (strcmp(e, "veltrano_recman_set_lock_wait_ms") == 0) {
    FIND(kRecordManager, void (*)(uint32_t), veltrano_recman_set_lock_wait_ms)(100);
    return answered(e, 0);
  }
  if (strcmp(e, "veltrano_recman_offer_durability") == 0)
    return answered(e, FIND(kRecordManager, int (*)(int),
                            veltrano_recman_offer_durability)(VELTRANO_RECMAN_DURABILITY_PROCESS));
  if (strcmp(e, "veltrano_recman_offer_lock_wait_ms") == 0)
    return answered(
        e, FIND(kRecordManager, int (*)(uint32_t), veltrano_recman_offer_lock_wait_ms)(100));
  if (strcmp(e, "veltrano_recman_lock_wait_ms") == 0)
    return answered(e,
                    (long)FIND(kRecordManager, uint32_t(*)(void), veltrano_recman_lock_wait_ms)());
  typedef int (*store_function)(const char*, const char*, const char*);
  if (strcmp(e, "veltrano_recman_use_store") == 0)
    return answered(
        e, FIND(kRecordManager, store_function, veltrano_recman_use_store)("lmdb", NULL, NULL));
  if (strcmp(e, "veltrano_recman_offer_store") == 0)
    return answered(
        e, FIND(kRecordManager, store_function, veltrano_recman_offer_store)("lmdb", NULL, NULL));
  if (strcmp(e, "veltrano_recman_install") == 0)
    return answered(e, FIND(kRecordManager, int (*)(void), veltrano_recman_install)());
  if (strcmp(e, "veltrano_recman_copy_file") == 0)
    return answered(e, FIND(kRecordManager, int (*)(const char*, const char*),
                            veltrano_recman_copy_file)("no-such.DAT", "no-such-copy.DAT"));
  if (strcmp(e, "veltrano_recman_check_file") == 0) {
    veltrano_recman_check_totals totals;
    typedef int (*check_function)(const char*, veltrano_recman_problem_report, void*,
                                  veltrano_recman_check_totals*);
    return answered(e, FIND(kRecordManager, check_function, veltrano_recman_check_file)(
                           "no-such.DAT", NULL, NULL, &totals));
  }
  if (strcmp(e, "veltrano_recman_hold_file") == 0) {
    int handle = 0;
    return answered(e, FIND(kRecordManager, int (*)(const char*, int*), veltrano_recman_hold_file)(
                           "no-such.DAT", &handle));
  }
  if (strcmp(e, "veltrano_recman_release_file") == 0) {
    FIND(kRecordManager, void (*)(int), veltrano_recman_release_file)(12345);
    return answered(e, 0);
  }
  return -1;
}

static int runtime_entry(const char* e) {
  if (strcmp(e, "veltrano_register") == 0)
    return answered(e, FIND(kRunTime, int (*)(const char*, veltrano_program), veltrano_register)(
                           "FIRSTPGM", nothing));
  if (strcmp(e, "veltrano_provide") == 0)
    return answered(e, FIND(kRunTime, int (*)(const char*, veltrano_program), veltrano_provide)(
                           "FIRSTPGM", nothing));
  if (strcmp(e, "veltrano_call") == 0) {
    /* CBL_TOUPPER, the run-time's own: (text, length by value). */
    char text[8] = "first";
    void* argv[2] = {text, (void*)(intptr_t)5};
    int result =
        FIND(kRunTime, int (*)(const char*, int, void**), veltrano_call)("CBL_TOUPPER", 2, argv);
    printf("%s\n", text);
    return answered(e, result);
  }
  if (strcmp(e, "veltrano_cancel") == 0)
    return answered(e, FIND(kRunTime, int (*)(const char*), veltrano_cancel)("KOVIA03"));
  if (strcmp(e, "veltrano_lookup") == 0)
    return answered(e, FIND(kRunTime, veltrano_entry * (*)(const char*),
                            veltrano_lookup)("CBL_TOUPPER") != NULL);
  if (strcmp(e, "veltrano_call_entry") == 0) {
    veltrano_entry* entry =
        FIND(kRunTime, veltrano_entry * (*)(const char*), veltrano_lookup)("CBL_TOUPPER");
    char text[8] = "first";
    void* argv[2] = {text, (void*)(intptr_t)5};
    return answered(e, FIND(kRunTime, int (*)(veltrano_entry*, int, void**), veltrano_call_entry)(
                           entry, 2, argv));
  }
  if (strcmp(e, "veltrano_program_state") == 0) {
    typedef void* (*state_function)(const char*, veltrano_state_create, veltrano_state_destroy);
    return answered(e, FIND(kRunTime, state_function, veltrano_program_state)("FIRSTPGM", new_state,
                                                                              free_state) != NULL);
  }
  if (strcmp(e, "veltrano_program_state_memo") == 0) {
    static veltrano_state_memo memo;
    typedef void* (*memo_function)(veltrano_state_memo*, const char*, veltrano_state_create,
                                   veltrano_state_destroy);
    return answered(e, FIND(kRunTime, memo_function, veltrano_program_state_memo)(
                           &memo, "FIRSTPGM", new_state, free_state) != NULL);
  }
  if (strcmp(e, "veltrano_locate_library") == 0)
    return answered(e,
                    FIND(kRunTime, int (*)(const char*), veltrano_locate_library)("Veltrano.dll"));
  if (strcmp(e, "veltrano_run") == 0) {
    char text[8] = "first";
    void* argv[2] = {text, (void*)(intptr_t)5};
    return answered(
        e, FIND(kRunTime, int (*)(const char*, int, void**), veltrano_run)("CBL_TOUPPER", 2, argv));
  }
  if (strcmp(e, "veltrano_first_program") == 0)
    return answered(e, FIND(kRunTime, int (*)(void), veltrano_first_program)());
  char date[8], time[8];
  if (strcmp(e, "veltrano_current_date") == 0) {
    FIND(kRunTime, void (*)(char*), veltrano_current_date)(date);
    return answered(e, 0);
  }
  if (strcmp(e, "veltrano_current_time") == 0) {
    FIND(kRunTime, void (*)(char*), veltrano_current_time)(time);
    return answered(e, 0);
  }
  if (strcmp(e, "veltrano_current_date_time") == 0) {
    FIND(kRunTime, void (*)(char*, char*), veltrano_current_date_time)(date, time);
    return answered(e, 0);
  }
  if (strcmp(e, "veltrano_stop_run") == 0) {
    fflush(stdout);
    FIND(kRunTime, void (*)(int, const char*), veltrano_stop_run)(3, "the first call stops");
    return answered(e, -1); /* not reached */
  }
  if (strcmp(e, "veltrano_process_ending") == 0) {
    FIND(kRunTime, void (*)(void), veltrano_process_ending)();
    return answered(e, 0);
  }
  if (strcmp(e, "veltrano_resolve_path") == 0) {
    char out[4096];
    int result = FIND(kRunTime, int (*)(const char*, size_t, char*, size_t), veltrano_resolve_path)(
        "DATA\\KOVIA03.DAT", 16, out, sizeof out);
    if (result == 0) printf("%s\n", out);
    return answered(e, result);
  }
  if (strcmp(e, "veltrano_set_data_root") == 0)
    return answered(e, FIND(kRunTime, int (*)(const char*), veltrano_set_data_root)("."));
  if (strcmp(e, "veltrano_map_drive") == 0)
    return answered(e, FIND(kRunTime, int (*)(char, const char*), veltrano_map_drive)('Q', "."));
  if (strcmp(e, "veltrano_set_suite_module") == 0)
    return answered(
        e, FIND(kRunTime, int (*)(int, const char*), veltrano_set_suite_module)(2, "Other.dll"));
  if (strcmp(e, "veltrano_suite_module") == 0) {
    char name[64];
    return answered(
        e, FIND(kRunTime, int (*)(int, char*, size_t), veltrano_suite_module)(53, name, 64));
  }
  if (strcmp(e, "veltrano_set_library_path") == 0)
    return answered(e, FIND(kRunTime, int (*)(const char*), veltrano_set_library_path)("."));
  return -1;
}

static int one_entry(const char* entry) {
  if (strncmp(entry, "_BTRV:", 6) == 0) return btrv(entry, entry + 6);
  if (strncmp(entry, "call:", 5) == 0) return service(entry, entry + 5);
  if (strncmp(entry, "KOVI", 4) == 0) return module_program(entry);
  if (strcmp(entry, "veltrano_suite_start") == 0)
    return answered(entry, FIND(kSuite, int (*)(void), veltrano_suite_start)());
  int result = recman_entry(entry);
  if (result < 0) result = runtime_entry(entry);
  if (result < 0) {
    printf("no such entry here: %s\n", entry);
    return 2;
  }
  return result;
}

/* Two threads that make their first call at the same moment. */
static atomic_int at_once_ready;
static const char* at_once_entry;
static int at_once_results[2];

#ifdef _WIN32
static DWORD WINAPI at_once_thread(void* arg) {
#else
static void* at_once_thread(void* arg) {
#endif
  const int i = (int)(intptr_t)arg;
  atomic_fetch_add(&at_once_ready, 1);
  while (atomic_load(&at_once_ready) < 2) {
  }
  at_once_results[i] = one_entry(at_once_entry);
  return 0;
}

static int at_once(const char* entry) {
  at_once_entry = entry;
#ifdef _WIN32
  HANDLE threads[2];
  for (int i = 0; i < 2; ++i) {
    threads[i] = CreateThread(NULL, 0, at_once_thread, (void*)(intptr_t)i, 0, NULL);
    if (threads[i] == NULL) return 2;
  }
  WaitForMultipleObjects(2, threads, TRUE, INFINITE);
  for (int i = 0; i < 2; ++i) CloseHandle(threads[i]);
#else
  pthread_t threads[2];
  for (int i = 0; i < 2; ++i)
    if (pthread_create(&threads[i], NULL, at_once_thread, (void*)(intptr_t)i) != 0) return 2;
  for (int i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
#endif
  return at_once_results[0] != 0 ? at_once_results[0] : at_once_results[1];
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  int first = 2;
  if (argc >= 2 && strcmp(argv[1], "load") == 0) {
    if (argc < 3) return 2;
    library_dir = argv[2];
    first = 3;
  } else if (argc < 2 || strcmp(argv[1], "link") != 0) {
    fprintf(stderr, "usage: first_call link ENTRY | load DIR ENTRY | ... list\n");
    return 2;
  }
  if (argc <= first) return 2;
  const char* entry = argv[first];
  if (strcmp(entry, "list") == 0) {
    for (size_t i = 0; i < sizeof kEntries / sizeof kEntries[0]; ++i) printf("%s\n", kEntries[i]);
    return 0;
  }
  if (strcmp(entry, "at-once") == 0) return argc > first + 1 ? at_once(argv[first + 1]) : 2;
  return one_entry(entry);
}
