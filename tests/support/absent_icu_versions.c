/* Preloaded into every process of the test run (scripts/test.sh): answers the database
 * engine's search for ICU library versions that the machine does not have at once,
 * without the dynamic loader.
 *
 * The engine looks for its ICU libraries by trying some 470 version names one after
 * the other, in every process that starts it (the test programs, isql-fb, gbak, the
 * wizard's restore program) and again in some attachments. Each name the loader cannot
 * find maps its cache file and unmaps it again, and an unmapping costs the test machine
 * about a millisecond: half a second of system time per engine start, the better part
 * of a short peer's whole cost.
 *
 * PELVAR_ICU_LIBRARIES lists the ICU library names the machine has, separated by
 * blanks (as `ldconfig -p` names them); dlopen of any other "libicu..." name without a
 * folder fails here as the loader would fail it. Without the variable nothing changes.
 * It is built without the sanitizers: the peers it is preloaded into carry none. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

static int absent_icu(const char* name) {
  if (name == NULL || strchr(name, '/') != NULL || strncmp(name, "libicu", 6) != 0) return 0;
  const char* present = getenv("PELVAR_ICU_LIBRARIES");
  if (present == NULL) return 0;
  const size_t length = strlen(name);
  for (const char* p = present; *p != '\0';) {
    while (*p == ' ') ++p;
    const char* end = p;
    while (*end != '\0' && *end != ' ') ++end;
    if ((size_t)(end - p) == length && strncmp(p, name, length) == 0) return 0;
    p = end;
  }
  return 1;
}

void* dlopen(const char* name, int flags) {
  static void* (*next_dlopen)(const char*, int);
  if (absent_icu(name)) return NULL;
  if (next_dlopen == NULL) next_dlopen = (void* (*)(const char*, int))dlsym(RTLD_NEXT, "dlopen");
  return next_dlopen(name, flags);
}
