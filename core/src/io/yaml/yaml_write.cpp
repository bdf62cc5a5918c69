/*
 * Writes a mesh as YAML text into a TextSink, in the layout read_yaml expects: coords and
 * element_blocks at the top, each block with cell_type, connectivity, fields, families and groups
 * in that order, and every array as a mapping of v, dim and data. Indentation is two spaces per
 * level, lists are block sequences written by ValueListWriter into the same sink, and the sink is
 * given a chance to flush after each array and at the end. Field and group names come from users,
 * so name_key_line chooses among a plain, single-quoted, double-quoted or literal block key by
 * what the name holds. write_yaml runs put_yaml through write_text_file and maps its failure to an
 * I/O or encoding error.
 */
#include "io/yaml/yaml_write.h"

#include "io/file_replacement.h"
#include "io/float_text.h"
#include "io/value_list.h"

namespace velkran::io::yaml {

namespace {

using mesh::ArrayF64;
using mesh::ArrayU64;

// Decodes one UTF-8 character at s[i]; -1 for a malformed sequence.
long next_char(std::string_view s, std::size_t& i) {
  // The lead byte fixes the length: F0 to F4 give 4, bytes from E0 up give 3, C2 to DF give 2, and
  // 80 to C1 are malformed. "é" (C3 A9) gives (0x03 << 6) | 0x29 = 0xE9.
  const auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  const std::size_t len = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) {
    // Only one byte is consumed on a malformed sequence, so scanning resumes at the very next
    // byte.
    ++i;
    return -1;
  }
  long cp = len == 4 ? (b & 0x07) : len == 3 ? (b & 0x0F) : (b & 0x1F);
  for (std::size_t k = 1; k < len; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  i += len;
  return cp;
}

// Characters a plain or quoted scalar can hold unescaped and read back unchanged: printable,
// and none of the line breaks a reader would fold (next line, line and paragraph separators).
bool printable(long c) {
  // Excludes the controls 0x7F to 0x9F, the surrogates and FEFF; -1 from next_char matches no
  // range, so a malformed byte is never printable.
  return c == 0x09 || (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xD7FF && c != 0x2028 && c != 0x2029) ||
         (c >= 0xE000 && c <= 0xFFFD && c != 0xFEFF) || (c >= 0x10000 && c <= 0x10FFFF);
}

bool all_printable(std::string_view s, bool allow_newline) {
  for (std::size_t i = 0; i < s.size();) {
    const long c = next_char(s, i);
    // A tab is printable, but when line feeds are not allowed it is refused too, keeping it out of
    // plain and single-quoted keys.
    if (c == '\t' && !allow_newline) return false;
    if (!(printable(c) || (allow_newline && c == '\n'))) return false;
  }
  return true;
}

// Names a YAML reader would take for a null, a boolean or a number when written plain.
bool reads_as_non_text(std::string_view s) {
  // The yes/no/on/off spellings are kept out of plain keys as well as the core schema's null and
  // boolean words.
  static constexpr std::string_view kKeywords[] = {"~",    "null", "Null", "NULL", "true", "True", "TRUE",
                                                   "false", "False", "FALSE", "yes", "Yes", "YES", "no",
                                                   "No",   "NO",   "on",   "On",   "ON",   "off", "Off",
                                                   "OFF",  "y",    "Y",    "n",    "N"};
  for (auto k : kKeywords) {
    if (s == k) return true;
  }
  const char c = s[0];
  // No number is parsed: any name starting with a digit, sign or dot is taken as number-like, so
  // "3rd" is quoted. The caller has already ruled out an empty name.
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool plain_safe(std::string_view s) {
  // Trailing spaces and a trailing colon would change how the key reads; the indicator characters
  // cannot open a plain scalar.
  if (s.empty() || s.front() == ' ' || s.back() == ' ' || s.back() == ':') return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s[0]) != std::string_view::npos) return false;
  if (s.find(": ") != std::string_view::npos || s.find(" #") != std::string_view::npos) return false;
  // Flow indicators are refused anywhere in the name, not just at its start.
  if (s.find_first_of(",[]{}") != std::string_view::npos) return false;
  return all_printable(s, false);
}

void put_double_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t at = i;
    const long c = next_char(s, i);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c >= 0 && printable(c)) {
      out.append(s.substr(at, i - at));
    } else if (c < 0) {
      const auto b = static_cast<unsigned char>(s[at]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      char buf[12];
      const int digits = c > 0xFFFF ? 8 : c > 0xFF ? 4 : 2;
      out += c > 0xFFFF ? "\\U" : c > 0xFF ? "\\u" : "\\x";
      for (int k = digits - 1; k >= 0; --k) buf[digits - 1 - k] = kHex[(c >> (4 * k)) & 15];
      out.append(buf, static_cast<std::size_t>(digits));
    }
  }
  out += '"';
}

// Longer keys are written as explicit keys ("? KEY" then ": VALUE").
constexpr std::size_t kLongestSimpleKey = 1000;

// Writes straight into the sink's buffer; lists_ appends to the same sink, so its output lands in
// order between the key lines.
class YamlOut {
 public:
  explicit YamlOut(TextSink& sink) : sink_(sink), lists_(sink) {}

  std::string& out() { return sink_.buf(); }
  void indent(int level) { out().append(2 * static_cast<std::size_t>(level), ' '); }

  // "key:" at the level, followed by `rest` (" {}", " !Regular", "" ...) and a line feed.
  void key_line(int level, std::string_view key, std::string_view rest = {}) {
    indent(level);
    out().append(key);
    out() += ':';
    out().append(rest);
    out() += '\n';
  }

  // A key that is a user's name: plain where that reads back the same, quoted otherwise; a
  // name with a line feed becomes an explicit key holding a literal block scalar.
  void name_key_line(int level, std::string_view name, std::string_view rest = {}) {
    // The literal form is used only for a name holding a line feed and something else, with no
    // carriage return and only printable characters otherwise.
    if (name.find('\n') != std::string_view::npos && name.find_first_not_of('\n') != std::string_view::npos &&
        name.find('\r') == std::string_view::npos && all_printable(name, true)) {
      indent(level);
      std::size_t trailing = 0;
      while (trailing < name.size() && name[name.size() - 1 - trailing] == '\n') ++trailing;
      // Chomping keeps the trailing line feeds: none gives strip (-), one clip, more keep (+). The
      // explicit indentation 2 lets the first line start with spaces.
      out() += trailing == 0 ? "? |2-\n" : trailing == 1 ? "? |2\n" : "? |2+\n";
      std::size_t start = 0;
      // One trailing line feed is dropped and the rest become empty lines: "a\nb\n\n" keeps
      // "a\nb\n", writes lines "a", "b" and "", and with keep chomping reads back as "a\nb\n\n".
      const std::string_view body = name.substr(0, name.size() - (trailing == 0 ? 0 : 1));
      while (start <= body.size()) {
        auto nl = body.find('\n', start);
        if (nl == std::string_view::npos) nl = body.size();
        const auto line = body.substr(start, nl - start);
        // Empty lines are written bare, with no indentation.
        if (!line.empty()) indent(level + 1);
        out().append(line);
        out() += '\n';
        start = nl + 1;
      }
      indent(level);
      out() += ':';
      out().append(rest);
      out() += '\n';
      return;
    }
    std::string key;
    // A name fit to be plain and not number-like is written as it is; otherwise a single-quoted
    // form when printable without tabs, line feeds or edge spaces, doubling quotes so "it's"
    // becomes 'it''s'; otherwise double-quoted with escapes.
    if (!name.empty() && plain_safe(name) && !reads_as_non_text(name)) {
      key = name;
    } else if (!name.empty() && all_printable(name, false) && name.front() != ' ' && name.back() != ' ') {
      key = "'";
      for (char c : name) {
        key += c;
        if (c == '\'') key += '\'';
      }
      key += '\'';
    } else {
      put_double_quoted(key, name);
    }
    // The length is measured on the quoted form, so the quotes and escapes count toward the limit.
    if (key.size() > kLongestSimpleKey) {
      // A key this long must be given explicitly: readers only look that far for the colon.
      indent(level);
      out() += "? ";
      out() += key;
      out() += '\n';
      indent(level);
      out() += ':';
      out().append(rest);
      out() += '\n';
      return;
    }
    key_line(level, key, rest);
  }

  void list_u64(int level, std::string_view key, std::span<const std::uint64_t> values) {
    // An empty list is written in flow form on the key's line; a non-empty one as a block sequence
    // whose "- " entries sit at the key's own indentation.
    if (values.empty()) return key_line(level, key, " []");
    key_line(level, key);
    const std::string prefix = std::string(2 * static_cast<std::size_t>(level), ' ') + "- ";
    lists_.put(values, ListLayout{prefix, prefix, "\n"});
  }

  void list_f64(int level, std::string_view key, std::span<const double> values) {
    if (values.empty()) return key_line(level, key, " []");
    key_line(level, key);
    const std::string prefix = std::string(2 * static_cast<std::size_t>(level), ' ') + "- ";
    // Doubles are written in the YAML float syntax, which the reader's float_syntax and infinity
    // and NaN spellings accept.
    lists_.put(values, ListLayout{prefix, prefix, "\n"}, FloatSyntax::Yaml);
  }

  // The members of an array object at `level`.
  template <class T>
  void array_members(int level, const mesh::NdArray<T>& a) {
    // The shape is written as dims and the values through to_standard, so the data list is in the
    // layout the shape describes.
    key_line(level, "v", " 1");
    list_u64(level, "dim", std::vector<std::uint64_t>(a.shape().begin(), a.shape().end()));
    const auto s = a.to_standard();
    if constexpr (std::is_same_v<T, double>) {
      list_f64(level, "data", s.values());
    } else {
      list_u64(level, "data", s.values());
    }
    sink_.maybe_flush();
  }

  void block(int level, const mesh::ElementBlockBase& b) {
    const std::string type(mesh::name(b.cell_type));
    // The cell type is written as its plain name, a form read_cell_type accepts alongside the
    // tagged one.
    key_line(level, "cell_type", " " + type);
    if (b.connectivity.is_regular()) {
      key_line(level, "connectivity", " !Regular");
      array_members(level + 1, b.connectivity.regular());
    } else {
      key_line(level, "connectivity", " !Poly");
      key_line(level + 1, "data");
      // A poly connectivity is a record of two arrays, data and offsets, each nested one level
      // deeper than its key.
      array_members(level + 2, b.connectivity.poly().data);
      key_line(level + 1, "offsets");
      array_members(level + 2, b.connectivity.poly().offsets);
    }
    if (b.fields.empty()) {
      key_line(level, "fields", " {}");
    } else {
      key_line(level, "fields");
      for (const auto& [name, values] : b.fields) {
        name_key_line(level + 1, name);
        array_members(level + 2, values);
      }
    }
    key_line(level, "families");
    array_members(level + 1, b.families);
    if (b.groups->empty()) {
      key_line(level, "groups", " {}");
    } else {
      key_line(level, "groups");
      for (const auto& [name, set] : b.groups.get()) {
        if (set.empty()) {
          // An empty group is written as "[]" on the key's line; a non-empty one as a block
          // sequence at the key's level.
          name_key_line(level + 1, name, " []");
          continue;
        }
        name_key_line(level + 1, name);
        list_members(level + 1, std::vector<std::uint64_t>(set.begin(), set.end()));
      }
    }
  }

  void list_members(int level, std::span<const std::uint64_t> values) {
    const std::string prefix = std::string(2 * static_cast<std::size_t>(level), ' ') + "- ";
    lists_.put(values, ListLayout{prefix, prefix, "\n"});
  }

 private:
  TextSink& sink_;
  ValueListWriter lists_;
};

}  // namespace

void put_yaml(TextSink& sink, const mesh::UMeshView& mesh) {
  YamlOut y(sink);
  y.key_line(0, "coords");
  y.array_members(1, mesh.coords.get());
  if (mesh.element_blocks.empty()) {
    y.key_line(0, "element_blocks", " {}");
  } else {
    y.key_line(0, "element_blocks");
    for (const auto& [type, block] : mesh.element_blocks) {
      // Element type names are written through key_line as plain keys, unlike the user names of
      // fields and groups.
      y.key_line(1, mesh::name(type));
      y.block(2, block);
    }
  }
  sink.maybe_flush();
}

std::optional<VelkranIOError> write_yaml(const std::string& path, const mesh::UMeshView& mesh) {
  if (auto failed = write_text_file(path, [&](TextSink& sink) { put_yaml(sink, mesh); })) {
    // A failure while opening the file is an I/O error; any later failure is reported as an
    // encoding error with the failure's text.
    return failed->opening ? io_error(std::move(failed->error)) : encode_error(failed->error.text());
  }
  return std::nullopt;
}

}  // namespace velkran::io::yaml
