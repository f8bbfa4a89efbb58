/*
 * Takes the records out of an input stream, one for each call of next, in one of three layouts. A
 * call clears its outputs, looks for a clean end between records, then notes the start and counts
 * the record before reading it, so an error built with where() names the record at hand. The
 * offset moves by the bytes really read, so the positions hold after a short read too. A false
 * result with an empty error means the end, and with a text a malformed record.
 */
#include "cli/sequential_records.h"

#include <fmt/format.h>

namespace veltrano::cli {

namespace {

// The longest record the record manager takes (a 2-byte data length).
constexpr std::size_t kLongestRecord = 65535;

// Reads up to size bytes; the number read.
std::size_t read_some(std::istream& in, unsigned char* to, std::size_t size) {
  // A short read sets the stream's fail and end bits, but gcount still tells how many bytes came,
  // and the callers compare that number with what they asked for.
  in.read(reinterpret_cast<char*>(to), static_cast<std::streamsize>(size));
  return static_cast<std::size_t>(in.gcount());
}

}  // namespace

std::optional<SequentialForm> sequential_form_named(std::string_view name) {
  if (name == "fixed") return SequentialForm::kFixed;
  if (name == "line") return SequentialForm::kLine;
  if (name == "variable") return SequentialForm::kVariable;
  return std::nullopt;
}

SequentialReader::SequentialReader(std::istream& in, SequentialForm form, std::size_t record_length)
    : in_(in), form_(form), record_length_(record_length) {}

std::string SequentialReader::where() const {
  if (form_ == SequentialForm::kLine) return fmt::format("line {}", records_);
  return fmt::format("record {} (byte {})", records_, record_offset_);
}

bool SequentialReader::next(Bytes* record, std::string* error) {
  error->clear();
  record->clear();
  // Peeking comes before anything is counted, so a clean end leaves records() and where() at the
  // last record.
  if (in_.peek() == std::istream::traits_type::eof()) return false;
  record_offset_ = offset_;
  ++records_;
  const std::size_t longest = record_length_ == 0 ? kLongestRecord : record_length_;
  switch (form_) {
    case SequentialForm::kFixed: {
      record->resize(record_length_);
      const std::size_t got = read_some(in_, record->data(), record_length_);
      offset_ += got;
      if (got < record_length_) {
        *error = fmt::format(
            "{}: the last record is cut short: {} of its {} bytes (the file's size is no "
            "multiple of the record length)",
            where(), got, record_length_);
        return false;
      }
      return true;
    }
    case SequentialForm::kLine: {
      // A last line without a newline is a record too: the loop ends at the end of the stream and
      // keeps what it has. An empty line gives an empty record.
      for (int c; (c = in_.get()) != std::istream::traits_type::eof();) {
        ++offset_;
        if (c == '\n') break;
        record->push_back(static_cast<unsigned char>(c));
        // One byte more than the bound is kept: a carriage return may end it.
        if (record->size() > longest + 1) break;
      }
      // With a bound of 80, 80 bytes and a carriage return make 81, which the loop lets through,
      // and 80 remain here. An 82nd byte stops the loop, and the line is refused below.
      if (!record->empty() && record->back() == '\r') record->pop_back();
      if (record->size() > longest) {
        *error = fmt::format("{}: the line is longer than the record length {}", where(), longest);
        return false;
      }
      return true;
    }
    case SequentialForm::kVariable: {
      unsigned char header[4];
      const std::size_t got = read_some(in_, header, sizeof header);
      offset_ += got;
      if (got < sizeof header) {
        *error = fmt::format("{}: the file ends inside a record's 4-byte length header", where());
        return false;
      }
      if (header[2] != 0 || header[3] != 0) {
        *error = fmt::format(
            "{}: the record's header {:02x}{:02x}{:02x}{:02x} is not a length (2 bytes, "
            "big-endian) followed by two zero bytes",
            where(), header[0], header[1], header[2], header[3]);
        return false;
      }
      // The high byte comes first: a header of 01 2c 00 00 gives 1 * 256 + 44 = 300 bytes.
      const std::size_t length = (std::size_t{header[0]} << 8) | header[1];
      if (length == 0 || length > longest) {
        *error = fmt::format("{}: a record length of {} (records hold 1 to {} bytes)", where(),
                             length, longest);
        return false;
      }
      record->resize(length);
      const std::size_t body = read_some(in_, record->data(), length);
      offset_ += body;
      if (body < length) {
        *error =
            fmt::format("{}: the record's header says {} bytes, but the file ends after {} of them",
                        where(), length, body);
        return false;
      }
      return true;
    }
  }
  return false;
}

}  // namespace veltrano::cli
