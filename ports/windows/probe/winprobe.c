// winprobe.c — asks Windows what it tells a program built like Valmoro; tries its protections.
//
//   winprobe system      prints "windows MAJOR.MINOR.BUILD" (the version Windows tells it) and
//                        "comctl32 PATH" (the common controls it gets), one a line
//   winprobe canary      prints the stack protector's canary of this run, in hex
//   winprobe smash N     writes N bytes into a stack buffer of 8: beyond 8 the stack protector
//                        must end the program before the function returns
//   winprobe fortify N   copies N bytes into a buffer of 8 with memcpy: beyond 8 the checked
//                        memcpy of _FORTIFY_SOURCE must end the program
// Each prints "survived" when nothing stopped it, "trapped CODE" (and ends with status 3) when
// an exception did.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// libssp's canary, drawn before main runs.
extern uintptr_t __stack_chk_guard;

static int System(void) {
  // GetVersionExW is the call whose answer depends on the manifest's supportedOS entries.
  OSVERSIONINFOW version = {.dwOSVersionInfoSize = sizeof version};
  if (!GetVersionExW(&version)) return 1;
  printf("windows %lu.%lu.%lu\n", version.dwMajorVersion, version.dwMinorVersion,
         version.dwBuildNumber);

  // The common controls the process gets: with the manifest's dependency, version 6 from the
  // side-by-side store, else the system folder's old ones.
  HMODULE controls = LoadLibraryW(L"comctl32.dll");
  wchar_t path[MAX_PATH];
  if (!controls || !GetModuleFileNameW(controls, path, MAX_PATH)) return 1;
  printf("comctl32 %ls\n", path);
  return 0;
}

// What stops the probe ends it with a line naming the exception and status 3, rather than with
// Windows' error report, or Wine's debugger, whose exit status races it.
static LONG WINAPI Trapped(EXCEPTION_POINTERS* exception) {
  printf("trapped %08lx\n", (unsigned long)exception->ExceptionRecord->ExceptionCode);
  fflush(stdout);
  ExitProcess(3);
}

// noinline: the protected frame must be this function's own, not folded into main's.
static __attribute__((noinline)) void Smash(size_t n) {
  char buffer[8];
  volatile char* p = buffer;
  for (size_t i = 0; i < n; ++i) p[i] = 'x';
  printf("wrote %u bytes\n", (unsigned)n);
}

static __attribute__((noinline)) void Fortify(size_t n) {
  char buffer[8];
  char source[64];
  memset(source, 'x', sizeof source);
  memcpy(buffer, source, n);
  printf("copied %u bytes, first %c\n", (unsigned)n, buffer[0]);
}

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "system") == 0) return System();
  if (argc == 2 && strcmp(argv[1], "canary") == 0) {
    printf("%llx\n", (unsigned long long)__stack_chk_guard);
    return 0;
  }
  if (argc == 3 && (strcmp(argv[1], "smash") == 0 || strcmp(argv[1], "fortify") == 0)) {
    SetUnhandledExceptionFilter(Trapped);
    const size_t n = strtoul(argv[2], NULL, 10);
    if (n > 64) return 2;
    (argv[1][0] == 's' ? Smash : Fortify)(n);
    printf("survived\n");
    return 0;
  }
  fprintf(stderr, "usage: winprobe system | canary | smash N | fortify N\n");
  return 2;
}
