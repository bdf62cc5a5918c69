// The node events of one YAML document, read with libyaml's event parser, with anchors and
// aliases resolved: an alias delivers the events of the node it names again, as if that node
// were written in its place.
//
// Repetition is bounded. The aliases followed during one read (those met again inside aliased
// nodes included) may number at most 100 times the document's own events (one per scalar and
// per alias, two per mapping and per sequence), and the events delivered through aliases at
// most the document's own events plus one million: beyond either, the read fails with
// "repetition limit exceeded". Nodes skipped whole are never replayed: their aliases are
// counted from tallies kept when each anchored node was first read.
//
// Nesting is bounded too: no node may sit inside more than 128 collections (mappings and
// sequences), counted with aliases followed, in skipped nodes as well. The first collection
// beyond that ends the read with "recursion limit exceeded" at its place, before the parser is
// asked for anything further: its scanner looks ahead over every open flow collection at each
// step, so a deep nest costs time quadratic in its depth.
#pragma once

#include <yaml.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velkran::io::yaml {

// A failure of the YAML layer; the text is complete (place included where there is one).
struct SyntaxFailure {
  std::string text;
};

struct Mark {
  std::size_t line = 0;    // from 0
  std::size_t column = 0;  // from 0
};

// " at line L column C" (counted from 1).
std::string place_text(const Mark& m);

enum class Kind : std::uint8_t { Scalar, SeqStart, SeqEnd, MapStart, MapEnd, Alias };

// One event. The texts stay valid until the next event is asked for.
struct Event {
  Kind kind = Kind::Scalar;
  bool plain = false;      // a plain scalar (the only kind that can be a number, null or boolean)
  std::string_view value;  // scalar text
  std::string_view tag;    // as written after resolution of handles ("!Regular"), empty when none
  Mark mark;               // where the node starts
};

class EventSource {
 public:
  explicit EventSource(std::string_view text);
  ~EventSource();
  EventSource(const EventSource&) = delete;
  EventSource& operator=(const EventSource&) = delete;

  // Reads the stream start and the start of the first document; false when there is none.
  bool begin_document();
  // After the root node: the end of the document, and no second document.
  void end_document();

  // The next event inside the document, aliases followed.
  Event next();
  // Skips the next node whole, counting the aliases in it without replaying them.
  void skip_node();

  // After a failure of the record built from the events: the first fault of the stream itself
  // in the rest of the input (a syntax error, an unknown anchor, a second document), which is
  // reported in its place; nothing when the stream is sound.
  std::optional<std::string> stream_fault();

 private:
  struct Record {
    Kind kind;
    bool plain;
    std::size_t value_at, value_len, tag_at, tag_len;
    Mark mark;
    std::size_t target;  // anchor of an alias
  };
  struct Anchor {
    std::size_t begin = 0, end = 0;  // records of the node
    bool open = true;
    std::uint64_t jumps_at_open = 0;
    std::uint64_t inner_jumps = 0;  // aliases followed when the node is delivered whole
    std::size_t height = 0;         // collections on the deepest path through the node, itself included
  };
  struct Frame {
    std::size_t pos, end;
  };
  struct OpenAnchor {
    std::size_t id;
    std::size_t depth;
    std::size_t peak;  // the deepest nesting met inside it so far, aliases followed
  };

  // The next event, from a replay or from the parser; an alias is returned as such when
  // `expand` is false, otherwise followed.
  Event pull(bool expand, std::size_t& alias_target);
  void parse_live();
  [[noreturn]] void syntax_failure();
  void follow(std::size_t anchor, const Mark& at);
  void count_jumps(std::uint64_t n);
  // Counts a delivered collection start or end; fails beyond the nesting bound.
  void nest(Kind kind, const Mark& at);
  // Notes a live nesting of `depth` collections for the innermost open anchor.
  void reach(std::size_t depth);
  std::uint64_t document_events();
  Event from_record(const Record& r);

  std::string_view text_;
  yaml_parser_t parser_{};
  yaml_event_t event_{};
  bool have_event_ = false;

  // Anchored nodes, recorded as they are first read.
  std::vector<Record> log_;
  std::string arena_;
  std::vector<Anchor> anchors_;
  std::unordered_map<std::string, std::size_t> anchor_ids_;
  std::vector<OpenAnchor> open_;
  std::size_t depth_ = 0;  // collections open in the parser's own stream
  std::uint64_t recorded_jumps_ = 0;
  std::size_t nesting_ = 0;  // collections open around the next delivered event

  std::vector<Frame> frames_;
  std::uint64_t jumps_ = 0;
  std::uint64_t replayed_ = 0;
  std::uint64_t doc_events_ = 0;  // 0 until an alias asks for it
};

}  // namespace velkran::io::yaml
