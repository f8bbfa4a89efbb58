// Writes the data file of layout_fixture.h at the path given, in the layout
// this build writes. The fixture in fixtures/ was made with it before the
// layout changed; it is kept so that files written then stay readable.
//   make_layout_fixture OUT.DAT
#include <filesystem>
#include <iostream>

#include "tests/recman/layout_fixture.h"

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  namespace fixture = veltrano::recman::testing::layout_fixture;
  if (argc != 2) {
    std::cerr << "usage: make_layout_fixture OUT.DAT\n";
    return 2;
  }
  const fs::path out = fs::absolute(argv[1]);
  // Written in a folder of its own (with the lock files beside it), then
  // copied compactly to where it is kept.
  const veltrano::testing::TemporaryFolder folder("layout-fixture");
  const fs::path work = folder.path() / out.filename();
  veltrano_set_data_root(folder.path().c_str());
  veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_SYNC);
  veltrano::recman::testing::Client c;
  if (c.create(work.string(), fixture::spec()) != 0 || c.open(work.string()) != 0) {
    std::cerr << "cannot make " << work << "\n";
    return 1;
  }
  const bool written = fixture::write_contents(c);
  if (c.close() != 0 || !written) {
    std::cerr << "writing " << work << " failed\n";
    return 1;
  }
  const int copied = veltrano_recman_copy_file(work.c_str(), out.c_str());
  if (copied != 0) std::cerr << "copying to " << out << " answered " << copied << "\n";
  return copied == 0 ? 0 : 1;
}
