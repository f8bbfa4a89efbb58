// SCONR01: the settings' definition of a program that the catalogue does not
// know: its path, record length and page size. Without a definition the path
// stays as the caller left it (blank) and the result is "01".
#include "module/layouts/integer_field.h"
#include "module/layouts/text_field.h"
#include "suite/service_context.h"
#include "suite/services/stand_ins.h"

namespace veltrano::suite {

int sconr01_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 6)) return 0;
  const Settings& settings = context_of(runtime::RunUnit::current()).settings();
  std::string name = runtime::normalise_name(layouts::TextField<8>(argv[1]).view());
  layouts::TextField<2> result(argv[5]);
  auto it = settings.definitions.find(name);
  if (it == settings.definitions.end()) {
    result.set("01");
    return 0;
  }
  layouts::TextField<44>(argv[2]).set(it->second.path);
  layouts::IntegerField(argv[3]).set(it->second.record_length);
  layouts::IntegerField(argv[4]).set(it->second.page_size);
  result.set("00");
  return 0;
}

}  // namespace veltrano::suite
