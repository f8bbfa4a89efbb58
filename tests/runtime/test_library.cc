// Programs of a library that the run-time locates as "VeltranoTestLib.dll".
extern "C" int LIBPROG(void* a, void* b) {
  *static_cast<int*>(a) += 100;
  *static_cast<int*>(b) += 200;
  return 7;
}

namespace {

// Counts, into *first, how many of the arguments in rest are not null, and
// marks in *second (a bit each, when it is not null) which ones.
int count_arguments(void* first, void* second, void* const* rest, unsigned n) {
  int count = 0;
  unsigned bits = 0;
  for (unsigned at = 0; at < n; ++at) {
    if (rest[at] != nullptr) {
      ++count;
      bits |= 1u << at;
    }
  }
  *static_cast<int*>(first) = count;
  if (second != nullptr) *static_cast<unsigned*>(second) = bits;
  return 0;
}

}  // namespace

// The same over its other 15 and 23 arguments: a program of 16 parameters
// and one of 24.
extern "C" int LIBARGS16(void* a, void* b, void* c, void* d, void* e, void* f, void* g, void* h,
                         void* i, void* j, void* k, void* l, void* m, void* n, void* o, void* p) {
  void* rest[] = {b, c, d, e, f, g, h, i, j, k, l, m, n, o, p};
  return count_arguments(a, b, rest, 15);
}
extern "C" int LIBARGS24(void* a, void* b, void* c, void* d, void* e, void* f, void* g, void* h,
                         void* i, void* j, void* k, void* l, void* m, void* n, void* o, void* p,
                         void* q, void* r, void* s, void* t, void* u, void* v, void* w, void* x) {
  void* rest[] = {b, c, d, e, f, g, h, i, j, k, l, m, n, o, p, q, r, s, t, u, v, w, x};
  return count_arguments(a, b, rest, 23);
}
