/* A library that kesh's process tests preload: it stops kesh at one call on
 * its temporary output file (KESH_TEST_GATE_CALL: "fchmod" or "rename")
 * until the test lets it go, so that what another user does meanwhile
 * happens at a known point, never by luck of timing. At that call it writes
 * the temporary file's path to KESH_TEST_GATE_DIR/reached and waits until
 * KESH_TEST_GATE_DIR/go exists (at most a minute, so a broken test cannot
 * hang). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int (*RealRename)(const char*, const char*);

static void WaitAtGate(const char* call, const char* path) {
  static int passed;
  const char* wanted = getenv("KESH_TEST_GATE_CALL");
  const char* folder = getenv("KESH_TEST_GATE_DIR");
  if (passed || !wanted || !folder || strcmp(wanted, call) != 0 || !strstr(path, ".kesh-"))
    return;
  passed = 1;
  char part[4096], reached[4096], go[4096];
  snprintf(part, sizeof part, "%s/reached.part", folder);
  snprintf(reached, sizeof reached, "%s/reached", folder);
  snprintf(go, sizeof go, "%s/go", folder);
  FILE* file = fopen(part, "w");
  if (!file) return;
  fputs(path, file);
  fclose(file);
  RealRename(part, reached); /* the test sees the whole path or none */
  const struct timespec pause = {0, 1000000};
  for (int waited = 0; waited < 60000 && access(go, F_OK) != 0; ++waited) nanosleep(&pause, NULL);
}

int rename(const char* from, const char* to) {
  if (!RealRename) RealRename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  WaitAtGate("rename", from);
  return RealRename(from, to);
}

int fchmod(int descriptor, mode_t mode) {
  static int (*real)(int, mode_t);
  if (!real) real = (int (*)(int, mode_t))dlsym(RTLD_NEXT, "fchmod");
  if (!RealRename) RealRename = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  char link[64], path[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", descriptor);
  const ssize_t length = readlink(link, path, sizeof path - 1);
  path[length > 0 ? length : 0] = '\0';
  WaitAtGate("fchmod", path);
  return real(descriptor, mode);
}
