/* Prints the version resource of each file named, as Windows reads it
 * (GetFileVersionInfo): one line a file, "<OriginalFilename> <FileVersion>
 * <ProductName>". Exit code 1 when a file has none.
 *
 *   version_reader FILE... */
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

static const char* value(void* info, const char* name) {
  char query[128];
  snprintf(query, sizeof query, "\\StringFileInfo\\040904B0\\%s", name);
  void* text = NULL;
  UINT length = 0;
  if (!VerQueryValueA(info, query, &text, &length) || length == 0) return "(none)";
  return (const char*)text;
}

int main(int argc, char** argv) {
  int failures = 0;
  for (int i = 1; i < argc; ++i) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(argv[i], &ignored);
    void* info = size ? malloc(size) : NULL;
    if (info == NULL || !GetFileVersionInfoA(argv[i], 0, size, info)) {
      printf("%s: no version resource (%lu)\n", argv[i], GetLastError());
      ++failures;
      free(info);
      continue;
    }
    printf("%s %s %s\n", value(info, "OriginalFilename"), value(info, "FileVersion"),
           value(info, "ProductName"));
    free(info);
  }
  return failures == 0 ? 0 : 1;
}
