// Four replacements of run-time pieces that would otherwise ship in every
// installer: libstdc++'s verbose terminate handler (about 78 KB), libgcc's
// C personality (about 1.5 KB), the C run time's pseudo-relocation pass
// (about 2.5 KB) and libstdc++'s per-thread exception globals with the
// emulated thread-local storage under them (about 1.5 KB).
// tests/kesh/test_loader_layout.py fails when the link map shows any of
// them linked again.

#include <stdlib.h>

#include <unwind.h>

// The verbose handler prints the exception's demangled type: it drags in
// the demangler and a printf engine. The loader has no console to print
// to; ending the process is all a terminate can do here.
namespace __gnu_cxx {
void __verbose_terminate_handler() {
  abort();
}
}  // namespace __gnu_cxx

// Link-time optimisation gives the C personality to functions whose only
// exception handling is clean-ups that inlining brought in; the C++
// personality reads the same tables, so forwarding to it keeps libgcc's C
// personality out. A toolchain that stops doing this (another unwinding
// scheme, a GCC that no longer picks the C personality) makes this
// forwarder unused, which the layout test does not mind; one that links
// libgcc's own copy again fails it.
extern "C" _Unwind_Reason_Code __gxx_personality_v0(int, _Unwind_Action, _Unwind_Exception_Class,
                                                    _Unwind_Exception*, _Unwind_Context*);
extern "C" __attribute__((used, externally_visible)) _Unwind_Reason_Code __gcc_personality_v0(
    int version, _Unwind_Action actions, _Unwind_Exception_Class exceptionClass,
    _Unwind_Exception* exception, _Unwind_Context* context) {
  return __gxx_personality_v0(version, actions, exceptionClass, exception, context);
}

// The C run time's start-up applies pseudo relocations, its repairs of
// data imported from DLLs, with code of its own and a printf engine for
// their errors. A static loader imports no data, so there are none to
// apply: the linker script refuses to link the loader if one ever appears.
extern "C" void _pei386_runtime_relocator() {}

// libstdc++ keeps the exceptions being handled per thread, in emulated
// thread-local storage on this target. The loader throws and catches on its
// one thread only, so one record for the process does.
namespace {
struct TExceptionGlobals {
  void* CaughtExceptions;
  unsigned int UncaughtExceptions;
} ExceptionGlobals;
}  // namespace

extern "C" void* __cxa_get_globals() noexcept { return &ExceptionGlobals; }
extern "C" void* __cxa_get_globals_fast() noexcept { return &ExceptionGlobals; }
