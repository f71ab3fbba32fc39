// Linked into the sanitizer build's kesh only: points LeakSanitizer at the
// project's one suppression file (lsan.supp beside this one, which says
// what each entry is and why). LSAN_OPTIONS of the caller come on top.

extern "C" const char* __lsan_default_options() {
  // Without print_suppressions=0 every suppressed report would still end
  // kesh's stderr with a table, which the tests read.
  return "suppressions=" KESH_LSAN_SUPPRESSIONS ":print_suppressions=0";
}
