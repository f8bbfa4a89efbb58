// The data root that an installation on a database server is made with.
//
// The server store names each data file by its path as this machine
// resolves it, below the data root: a second data folder at another path
// under the same schema would get a catalogue and data files of its own,
// beside the first installation's, with nothing said. So the schema keeps
// the data root of the first installation that started on it (the table
// veltrano_installation, made beside the others), and every start-up
// compares its own with it: every machine of an installation must use the
// same data root. The setting [record_manager] check_data_root = false
// turns the comparison off, for an installation that knows better.
//
// Thread safety: a function of its arguments; it opens a session of its own.
#ifndef VELTRANO_SUITE_SERVER_DATA_ROOT_H_
#define VELTRANO_SUITE_SERVER_DATA_ROOT_H_

#include <string>

#include "platform/os/env.h"

namespace veltrano::suite {

struct DataRootOnServer {
  enum Outcome {
    kSame,        // the schema's data root is this one (or was made so now)
    kOther,       // the schema was made with another: `recorded`
    kNotChecked,  // the server could not be asked (down, no right): `reason`
  };
  Outcome outcome = kNotChecked;
  std::string recorded;
  std::string reason;
};

// Records data_root as the schema's when it has none yet, and compares.
// REQUIRES: schema is a plain schema name (the settings check it).
DataRootOnServer check_data_root_on_server(os::Env& env, const std::string& connection,
                                           const std::string& schema, const std::string& data_root);

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_SERVER_DATA_ROOT_H_
