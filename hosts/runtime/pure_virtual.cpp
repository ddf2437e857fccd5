// The handler of a pure virtual call, which the compiler names in the vtable
// of an abstract class (Host): every host's programs define it, so that none
// needs the C++ library for it (with --as-needed, a program that names
// nothing else of that library is linked against the C library alone).
extern "C" {

// Called through a vtable slot of an abstract class, which never happens in
// a correct program: stop at once.
void __cxa_pure_virtual() {
  __builtin_trap();
}

}  // extern "C"
