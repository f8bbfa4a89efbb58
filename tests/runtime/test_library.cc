// Programs of a library that the run-time locates as "VeltranoTestLib.dll".
extern "C" int LIBPROG(void* a, void* b) {
  *static_cast<int*>(a) += 100;
  *static_cast<int*>(b) += 200;
  return 7;
}
