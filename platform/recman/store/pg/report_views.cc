/*
 * Writes the SQL text that gives a data file its reporting view; nothing here runs it.
 * view_name_for takes the server's answer about the plain name and chooses between that name and
 * the one with the id, and view_statements turns the file spec into statements to run in the order
 * given. view_comment ties the two together: one string is the table's name, the comment put on
 * the view, and the mark by which a later view_name_for knows the view as the file's own.
 */
#include "platform/recman/store/pg/report_views.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/recman/file_spec.h"
#include "platform/recman/status.h"
#include "platform/recman/stored_record.h"

namespace veltrano::recman::store_pg {

namespace {

// The base name of a suite path or a host path, without its extension, as
// a plain lower-case name.
std::string plain_base(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The first dot cuts, so KOVIA.OLD.DAT gives kovia; a leading dot does not, so .DAT gives _dat.
  const std::size_t dot = base.find('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  std::string name;
  for (char c : base) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // This goes byte by byte: a two-byte UTF-8 letter becomes two underscores.
    name += plain ? c : '_';
  }
  // 03.DAT gives file_03, and a path that ends in a separator gives file_.
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name = "file_" + name;
  // Room for "_<id>_records" within the server's 63 bytes.
  if (name.size() > 36) name.resize(36);
  return name;
}

// The decoding functions, the same for every view. veltrano_latin1: the
// bytes as Latin-1, made the database's text, NUL bytes left out.
// veltrano_number: little-endian bytes as a number, signed or not.
constexpr const char* kLatin1Function =
    "CREATE OR REPLACE FUNCTION veltrano_latin1(b bytea) RETURNS text"
    " LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $f$"
    " SELECT CASE WHEN position('\\x00'::bytea IN b) = 0 THEN convert_from(b, 'LATIN1')"
    " ELSE convert_from(coalesce((SELECT string_agg(substring(b FROM i FOR 1), ''::bytea"
    " ORDER BY i) FROM generate_series(1, length(b)) AS i WHERE get_byte(b, i - 1) <> 0),"
    " ''::bytea), 'LATIN1') END $f$";
// Sums byte i times 256^i, then takes off 256^length when the number is signed and its last byte
// has the top bit set: FE FF is 254 + 255 * 256 = 65534, and signed 65534 - 65536 = -2. Empty
// bytes give 0.
constexpr const char* kNumberFunction =
    "CREATE OR REPLACE FUNCTION veltrano_number(b bytea, is_signed boolean) RETURNS numeric"
    " LANGUAGE sql IMMUTABLE STRICT PARALLEL SAFE AS $f$"
    " SELECT CASE WHEN is_signed AND length(b) > 0 AND get_byte(b, length(b) - 1) >= 128"
    " THEN u - trunc(256::numeric ^ length(b)) ELSE u END"
    " FROM (SELECT coalesce(sum(get_byte(b, i) * trunc(256::numeric ^ i)), 0) AS u"
    " FROM generate_series(0, length(b) - 1) AS i) AS s $f$";

// The column of one key segment: bytes from..from+length of the record.
std::string segment_column(const KeySegment& segment, const std::string& bytes) {
  switch (segment.order) {
    case SegmentOrder::kString:
    case SegmentOrder::kCaseInsensitive:
      return "veltrano_latin1(" + bytes + ")";
    case SegmentOrder::kSignedLittleEndian:
      return "veltrano_number(" + bytes + ", true)::bigint";
    case SegmentOrder::kUnsignedLittleEndian:
      // Eight unsigned bytes reach 2^64 - 1, past bigint's 2^63 - 1, so that length stays numeric;
      // the cast would fail on the large values.
      return segment.length < 8 ? "veltrano_number(" + bytes + ", false)::bigint"
                                : "veltrano_number(" + bytes + ", false)";
  }
  return bytes;
}

}  // namespace

std::string view_name_of(const std::string& path) {
  return plain_base(path) + "_records";
}

std::string view_name_with_id(const std::string& path, int64_t id) {
  return plain_base(path) + "_" + std::to_string(id) + "_records";
}

std::string view_comment(int64_t id) {
  return "veltrano_file_" + std::to_string(id);
}

std::string view_name_for(const std::string& path, int64_t id, const PGresult* relation) {
  // The name is free when nothing holds it or when its holder is this file's own view, so making
  // the view again keeps its name. libpq gives a NULL comment as an empty string, which never
  // matches.
  const bool free = relation == nullptr || PQntuples(relation) == 0 ||
                    (std::strcmp(PQgetvalue(relation, 0, 0), "v") == 0 &&
                     view_comment(id) == PQgetvalue(relation, 0, 1));
  return free ? view_name_of(path) : view_name_with_id(path, id);
}

std::string quoted_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

bool role_name_fits(std::string_view name) {
  // The server cuts identifiers at 63 bytes, so a longer name could end up naming another role.
  if (name.empty() || name.size() > 63) return false;
  for (char c : name) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and UTF-8 names
    // would be refused.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool view_statements(int64_t id, const std::string& view, const uint8_t* spec, std::size_t size,
                     const std::vector<std::string>& roles, std::vector<std::string>* out) {
  FileLayout layout;
  // Nothing has been appended yet, so on false the caller's list is as it was.
  if (parse_file_spec(spec, size, &layout) != Status::kSuccess) return false;
  const std::string table = view_comment(id);
  const std::string name = quoted_identifier(view);
  // The caller's bytes of the stored record (stored_record.h), from 1.
  const std::size_t first = StoredRecord::header_size(layout.duplicate_keys) + 1;
  const std::string bytes = "substring(f.record FROM " + std::to_string(first) + ")";
  std::string columns = "f.addr AS address";
  for (std::size_t k = 0; k < layout.keys.size(); ++k) {
    const KeyLayout& key = layout.keys[k];
    for (std::size_t s = 0; s < key.segments.size(); ++s) {
      const KeySegment& segment = key.segments[s];
      // Both first and position count from 1, hence the - 1: were the header 8 bytes, first would
      // be 9, and a segment at position 5 of length 4 would be read FROM 13 FOR 4.
      const std::string part = "substring(f.record FROM " +
                               std::to_string(first + segment.position - 1) + " FOR " +
                               std::to_string(segment.length) + ")";
      std::string column = "key" + std::to_string(k);
      if (key.segments.size() > 1) column += "_" + std::to_string(s + 1);
      columns += ", " + segment_column(segment, part) + " AS " + column;
    }
  }
  // CREATE OR REPLACE VIEW refuses to drop, rename, reorder or retype the columns of an existing
  // view, so a change to this list stops views already made from being made again in place.
  columns += ", veltrano_latin1(" + bytes + ") AS record_text, " + bytes + " AS record_bytes";
  out->push_back(kLatin1Function);
  out->push_back(kNumberFunction);
  // Rows only where the file may be read without its owner's name.
  out->push_back("CREATE OR REPLACE VIEW " + name + " WITH (security_barrier) AS SELECT " +
                 columns + " FROM " + table + " f WHERE NOT EXISTS (SELECT 1 FROM" +
                 " veltrano_values v WHERE v.file = " + std::to_string(id) +
                 " AND v.name = 'owner' AND substring(v.value FROM 1 FOR 1) <> '\\x01'::bytea)");
  // Needs no escaping: the text is a fixed word and a number.
  out->push_back("COMMENT ON VIEW " + name + " IS '" + table + "'");
  // The decoding functions too, should the server's defaults keep them
  // from PUBLIC.
  for (const std::string& role : roles) {
    out->push_back("GRANT SELECT ON " + name + " TO " + quoted_identifier(role));
    out->push_back(
        "GRANT EXECUTE ON FUNCTION veltrano_latin1(bytea), veltrano_number(bytea, boolean) TO " +
        quoted_identifier(role));
  }
  return true;
}

}  // namespace veltrano::recman::store_pg
