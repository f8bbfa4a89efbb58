// The reporting views of the server store: one read-only SQL view per data
// file, in the installation's schema, for reporting tools and the roles that
// may read them and nothing else.
//
//   <name>_records    one row per record of veltrano_file_<id>:
//     address         the record's address
//     key<k>          a key of one segment, decoded by its type
//     key<k>_<s>      segment s (from 1) of a segmented key
//     record_text     the record's bytes as text
//     record_bytes    the record's bytes, as the caller handed them over
// Decoding: a string segment (and one compared without letter case) is
// Latin-1 made UTF-8 text, NUL bytes left out (text holds none); an integer
// segment is its little-endian number, signed or unsigned; any other kind is
// its bytes. The name is the file's base name without its extension, in
// lower case, letters, digits and '_' (DATA\KOVIA03.DAT: kovia03_records);
// one that another relation of the schema holds already gets the file's id
// (kovia03_7_records). The view's comment names its table
// ("veltrano_file_<id>"), which tells the store's views from others.
//
// A file whose owner name forbids reading without it shows no rows: the
// view reads the file's "owner" value. The views are made by their table's
// owner (the installation's role), and a reporting role is granted SELECT
// on them and USAGE on the schema alone: the data tables, the named values
// (the owner hashes) and the operation log stay out of its reach. Reporting
// roles are kept in veltrano_reporting_roles, so that a file made later gets
// its grants with its view.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_REPORT_VIEWS_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_REPORT_VIEWS_H_

#include <libpq-fe.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::recman::store_pg {

// The view's name for the file at path, and the one with the file's id for a
// name taken by another relation.
std::string view_name_of(const std::string& path);
std::string view_name_with_id(const std::string& path, int64_t id);

// The comment of the view of file id.
std::string view_comment(int64_t id);

// The view's name for file id at path: its own, unless another relation of
// the schema holds it (relation: kRelationOfName's answer for its own).
std::string view_name_for(const std::string& path, int64_t id, const PGresult* relation);

// An identifier in double quotes, each quote doubled: safe in any SQL text.
std::string quoted_identifier(std::string_view name);

// Whether name may be a role's name here: 1 to 63 bytes, none of them NUL
// or a control character.
bool role_name_fits(std::string_view name);

// The statements that make (or make again) the decoding functions and the
// view `view` of file id whose file spec is spec, with its grants to each of
// roles. False when the spec cannot be read (no view for it).
bool view_statements(int64_t id, const std::string& view, const uint8_t* spec, std::size_t size,
                     const std::vector<std::string>& roles, std::vector<std::string>* out);

// The query of the relation that holds a name in the schema: its kind and
// comment ($1 the name).
constexpr const char* kRelationOfName =
    "SELECT c.relkind::text, obj_description(c.oid, 'pg_class') FROM pg_class c"
    " WHERE c.relname = $1 AND c.relnamespace = current_schema()::regnamespace";

// The reporting roles.
constexpr const char* kReportingRolesTable =
    "CREATE TABLE IF NOT EXISTS veltrano_reporting_roles (role text PRIMARY KEY)";
constexpr const char* kReportingRoles = "SELECT role FROM veltrano_reporting_roles ORDER BY role";

}  // namespace veltrano::recman::store_pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_REPORT_VIEWS_H_
