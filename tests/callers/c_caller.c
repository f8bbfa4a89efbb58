/* A C program of the suite calling the module as any C caller would: it
 * loads the module library with dlopen, finds KOVIA03 by name, and calls it
 * with its six arguments by reference. It knows the module only through the
 * interface header veltrano/programs.h; the installation comes from
 * VELTRANO_HOME. Built with VELTRANO_LINKED, it is linked with the module
 * and calls KOVIA03 as declared there instead.
 *
 *   c_caller LIBRARY KEY TEXT [HOW]
 *
 * Inserts a record KEY+TEXT, reads it back with a get equal on KEY, and
 * prints one line a call: "<operation> <status> <record>". Exit code 0 when
 * both calls answer 0. HOW says how the program ends:
 *   stay          (the default) returns from main with the library loaded
 *   dlclose       unloads the library with dlclose, then returns from main
 *                 (not when linked with the module)
 *   exit-in-call  ends the process with exit(0) from inside the insert: the
 *                 module's call of Sconr974 reaches a program that this one
 *                 registers under that name with the run-time's
 *                 veltrano_register, found among the loaded objects; nothing
 *                 is printed (not on Windows)
 * On Windows it is built linked only, against the import library of
 * Veltrano.dll, as an integrator links a program with the shipped files. */
#ifdef _WIN32
#ifndef VELTRANO_LINKED
#error "on Windows the C caller is linked with Veltrano.dll's import library"
#endif
#else
#include <dlfcn.h>
#endif
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "caller_common_area.h"
#include "veltrano/programs.h"

enum { kRecordWidth = VELTRANO_KOVIA03_RECORD_WIDTH, kKeyWidth = 4 };

#ifndef _WIN32
typedef int (*registered_program)(int, void**);
typedef int (*register_function)(const char*, registered_program);

static int exit_at_once(int argc, void** argv) {
  (void)argc;
  (void)argv;
  fflush(stdout);
  exit(0);
}
#endif

static void call(veltrano_program6 program, unsigned char* common, const char* operation_text,
                 char record[kRecordWidth], int* failures) {
  struct kovia03_parameters p;
  set_kovia03_parameters(&p, operation_text, '0');
  program(common, p.operation, record, p.status, p.key_number, p.open_mode);
  printf("%.5s %.7s %.*s\n", operation_text, p.status, (int)kRecordWidth, record);
  if (memcmp(p.status, "0000000", sizeof p.status) != 0) ++*failures;
}

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: c_caller LIBRARY KEY TEXT [stay|dlclose|exit-in-call]\n");
    return 2;
  }
  const char* how = argc == 5 ? argv[4] : "stay";
#ifdef VELTRANO_LINKED
  /* Linked with the module (-lveltrano): LIBRARY is not used. */
  veltrano_program6 kovia03 = KOVIA03;
#else
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL);
  if (library == NULL) {
    fprintf(stderr, "c_caller: %s\n", dlerror());
    return 2;
  }
  veltrano_program6 kovia03 = (veltrano_program6)dlsym(library, "KOVIA03");
  if (kovia03 == NULL) {
    fprintf(stderr, "c_caller: KOVIA03 not found: %s\n", dlerror());
    return 2;
  }
#endif
  if (strcmp(how, "exit-in-call") == 0) {
#ifdef _WIN32
    fprintf(stderr, "c_caller: exit-in-call is not made on Windows\n");
    return 2;
#else
    /* The process's global objects: the executable, and what it loaded with
     * RTLD_GLOBAL or was linked with, the run-time among them. */
    register_function register_program =
        (register_function)dlsym(dlopen(NULL, RTLD_NOW), "veltrano_register");
    if (register_program == NULL || register_program("Sconr974", exit_at_once) != 0) {
      fprintf(stderr, "c_caller: veltrano_register not found\n");
      return 2;
    }
#endif
  }
  unsigned char* common = new_caller_common_area(' ');

  char record[kRecordWidth];
  int failures = 0;
  memset(record, ' ', sizeof record);
  memcpy(record, argv[2], strlen(argv[2]) < kKeyWidth ? strlen(argv[2]) : kKeyWidth);
  size_t text =
      strlen(argv[3]) < kRecordWidth - kKeyWidth ? strlen(argv[3]) : kRecordWidth - kKeyWidth;
  memcpy(record + kKeyWidth, argv[3], text);
  call(kovia03, common, "00002", record, &failures);
  memset(record + kKeyWidth, ' ', kRecordWidth - kKeyWidth);
  call(kovia03, common, "00005", record, &failures);
  free(common);
  if (strcmp(how, "dlclose") == 0) {
#ifdef VELTRANO_LINKED
    fprintf(stderr, "c_caller: linked with the module, there is nothing to dlclose\n");
    return 2;
#else
    if (dlclose(library) != 0) {
      fprintf(stderr, "c_caller: dlclose: %s\n", dlerror());
      return 2;
    }
#endif
  }
  return failures == 0 ? 0 : 1;
}
