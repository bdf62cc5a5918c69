/*
 * Pulls the YAML events of one document from a libyaml parser and expands aliases by replaying
 * recorded events. While an anchored node is being parsed, each of its events is copied into
 * `log_`, with its value and tag text appended to `arena_`. An alias then pushes a frame over the
 * anchor's range of records, and `pull` serves frames before it parses on. Three bounds guard the
 * expansion: alias jumps up to `kJumpFactor` times the document's event count, replayed records up
 * to that count plus `kReplayAllowance`, and collection nesting up to `kMaxNesting`. `skip_node`
 * passes over a node without replaying its aliases but charges for them as if it had, and
 * `stream_fault` parses the rest of the stream for its first fault.
 */
#include "io/yaml/yaml_events.h"

#include <limits>
#include <unordered_set>

#include "io/saturating.h"

namespace velkran::io::yaml {

namespace {

// With a document of 10 counted events, 1000 alias jumps and 1'000'010 replayed records are
// allowed before `repetition_failure`.
constexpr std::uint64_t kJumpFactor = 100;
constexpr std::uint64_t kReplayAllowance = 1'000'000;
constexpr std::size_t kMaxNesting = 128;

Mark mark_of(const yaml_mark_t& m) { return Mark{m.line, m.column}; }

// An absent anchor or tag (a null pointer) gives an empty view; otherwise the text runs up to its
// NUL.
std::string_view text_of(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

[[noreturn]] void repetition_failure() { throw SyntaxFailure{"repetition limit exceeded"}; }

std::string recursion_text(const Mark& at) { return "recursion limit exceeded" + place_text(at); }

bool starts_collection(yaml_event_type_t t) { return t == YAML_SEQUENCE_START_EVENT || t == YAML_MAPPING_START_EVENT; }
bool ends_collection(yaml_event_type_t t) { return t == YAML_SEQUENCE_END_EVENT || t == YAML_MAPPING_END_EVENT; }

}  // namespace

std::string place_text(const Mark& m) {
  return " at line " + std::to_string(m.line + 1) + " column " + std::to_string(m.column + 1);
}

EventSource::EventSource(std::string_view text) : text_(text) {
  yaml_parser_initialize(&parser_);
  yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

EventSource::~EventSource() {
  if (have_event_) yaml_event_delete(&event_);
  yaml_parser_delete(&parser_);
}

void EventSource::syntax_failure() {
  std::string s = parser_.problem ? parser_.problem : "unknown YAML error";
  const Mark pm = mark_of(parser_.problem_mark);
  if (pm.line != 0 || pm.column != 0) {
    s += place_text(pm);
  } else if (parser_.problem_offset != 0) {
    s += " at position " + std::to_string(parser_.problem_offset);
  }
  if (parser_.context) {
    s += ", ";
    s += parser_.context;
    const Mark cm = mark_of(parser_.context_mark);
    if ((cm.line != 0 || cm.column != 0) && (cm.line != pm.line || cm.column != pm.column)) s += place_text(cm);
  }
  throw SyntaxFailure{std::move(s)};
}

// The previous event is freed first, so the string views of a live `Event` point into `event_` and
// hold only until the next parse.
void EventSource::parse_live() {
  if (have_event_) {
    yaml_event_delete(&event_);
    have_event_ = false;
  }
  if (!yaml_parser_parse(&parser_, &event_)) syntax_failure();
  have_event_ = true;
}

// The first call skips the stream start; the result is false when no document follows, for example
// on the stream end of an empty input.
bool EventSource::begin_document() {
  parse_live();
  if (event_.type == YAML_STREAM_START_EVENT) parse_live();
  return event_.type == YAML_DOCUMENT_START_EVENT;
}

void EventSource::end_document() {
  parse_live();  // the document end
  // For a single document this is the stream end; a document start here means a second document.
  parse_live();
  if (event_.type == YAML_DOCUMENT_START_EVENT) {
    throw SyntaxFailure{"deserializing from YAML containing more than one document is not supported"};
  }
}

std::uint64_t EventSource::document_events() {
  // Since the result is at least 1, a value of 0 means not yet counted, and the limits derived
  // from it never become 0.
  if (doc_events_ != 0) return doc_events_;
  // Counted on a parser of its own, over the whole document, up to its end or its first fault.
  yaml_parser_t p;
  yaml_parser_initialize(&p);
  yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char*>(text_.data()), text_.size());
  std::unordered_set<std::string> names;
  std::uint64_t count = 0;
  std::size_t depth = 0;
  bool in_document = false;
  for (;;) {
    yaml_event_t e;
    if (!yaml_parser_parse(&p, &e)) break;
    const auto type = e.type;
    // Nothing beyond the nesting bound is read, here as in the read itself.
    if (starts_collection(type) && ++depth > kMaxNesting) {
      yaml_event_delete(&e);
      break;
    }
    if (ends_collection(type)) --depth;
    bool stop = type == YAML_STREAM_END_EVENT || type == YAML_DOCUMENT_END_EVENT;
    if (type == YAML_DOCUMENT_START_EVENT) in_document = true;
    const yaml_char_t* anchor = type == YAML_SCALAR_EVENT           ? e.data.scalar.anchor
                                : type == YAML_SEQUENCE_START_EVENT ? e.data.sequence_start.anchor
                                : type == YAML_MAPPING_START_EVENT  ? e.data.mapping_start.anchor
                                                                    : nullptr;
    if (anchor) names.insert(std::string(text_of(anchor)));
    // An alias of an unknown anchor ends the count before it, as `pull` fails at that point.
    if (type == YAML_ALIAS_EVENT && !names.count(std::string(text_of(e.data.alias.anchor)))) stop = true;
    if (!stop && in_document) {
      switch (type) {
        case YAML_SCALAR_EVENT:
        case YAML_ALIAS_EVENT:
        case YAML_SEQUENCE_START_EVENT:
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_START_EVENT:
        case YAML_MAPPING_END_EVENT: ++count; break;
        default: break;
      }
    }
    yaml_event_delete(&e);
    if (stop) break;
  }
  yaml_parser_delete(&p);
  doc_events_ = std::max<std::uint64_t>(count, 1);
  return doc_events_;
}

void EventSource::count_jumps(std::uint64_t n) {
  // The sum saturates instead of wrapping, so a huge jump count still trips the bound.
  jumps_ = saturating_add(jumps_, n);
  if (jumps_ > saturating_mul(kJumpFactor, document_events())) repetition_failure();
}

// Live and replayed events both pass through here, so `nesting_` is the expanded depth; an end at
// nesting 0 leaves it at 0.
void EventSource::nest(Kind kind, const Mark& at) {
  if (kind == Kind::SeqStart || kind == Kind::MapStart) {
    if (nesting_ == kMaxNesting) throw SyntaxFailure{recursion_text(at)};
    ++nesting_;
  } else if ((kind == Kind::SeqEnd || kind == Kind::MapEnd) && nesting_ > 0) {
    --nesting_;
  }
}

// Raises the peak of the innermost open anchor only; when that anchor closes, its peak is handed
// on to the one enclosing it.
void EventSource::reach(std::size_t depth) {
  if (!open_.empty()) open_.back().peak = std::max(open_.back().peak, depth);
}

void EventSource::follow(std::size_t anchor, const Mark&) {
  count_jumps(1);
  frames_.push_back({anchors_[anchor].begin, anchors_[anchor].end});
}

Event EventSource::from_record(const Record& r) {
  return Event{r.kind, r.plain, std::string_view(arena_).substr(r.value_at, r.value_len),
               std::string_view(arena_).substr(r.tag_at, r.tag_len), r.mark};
}

// Frames are served before the live parser, innermost first; a finished frame is popped and the
// next one resumes.
Event EventSource::pull(bool expand, std::size_t& alias_target) {
  for (;;) {
    if (!frames_.empty()) {
      Frame& f = frames_.back();
      if (f.pos == f.end) {
        frames_.pop_back();
        continue;
      }
      const Record& r = log_[f.pos++];
      if (r.kind == Kind::Alias) {
        if (expand) {
          follow(r.target, r.mark);
          continue;
        }
        alias_target = r.target;
        return from_record(r);
      }
      // Only replayed records that are not aliases count toward the replay bound.
      if (++replayed_ > saturating_add(document_events(), kReplayAllowance)) repetition_failure();
      nest(r.kind, r.mark);
      return from_record(r);
    }

    parse_live();
    Event e;
    e.mark = mark_of(event_.start_mark);
    const yaml_char_t* anchor = nullptr;
    switch (event_.type) {
      case YAML_ALIAS_EVENT: {
        const auto it = anchor_ids_.find(std::string(text_of(event_.data.alias.anchor)));
        if (it == anchor_ids_.end()) throw SyntaxFailure{"unknown anchor" + place_text(e.mark)};
        const std::size_t id = it->second;
        // An alias inside the node it names would repeat without end.
        if (anchors_[id].open) throw SyntaxFailure{"recursion limit exceeded" + place_text(e.mark)};
        // Inside an open anchor the alias is logged too. The jumps a replay of it would make (this
        // one plus those recorded inside its target) are added to `recorded_jumps_`, and the
        // target's height raises the open anchor's peak.
        if (!open_.empty()) {
          log_.push_back(Record{Kind::Alias, false, 0, 0, 0, 0, e.mark, id});
          recorded_jumps_ = saturating_add(recorded_jumps_, saturating_add(1, anchors_[id].inner_jumps));
          reach(depth_ + anchors_[id].height);
        }
        if (expand) {
          follow(id, e.mark);
          continue;
        }
        alias_target = id;
        e.kind = Kind::Alias;
        return e;
      }
      case YAML_SCALAR_EVENT:
        e.kind = Kind::Scalar;
        e.plain = event_.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        e.value = std::string_view(reinterpret_cast<const char*>(event_.data.scalar.value), event_.data.scalar.length);
        e.tag = text_of(event_.data.scalar.tag);
        anchor = event_.data.scalar.anchor;
        break;
      case YAML_SEQUENCE_START_EVENT:
        e.kind = Kind::SeqStart;
        e.tag = text_of(event_.data.sequence_start.tag);
        anchor = event_.data.sequence_start.anchor;
        break;
      case YAML_MAPPING_START_EVENT:
        e.kind = Kind::MapStart;
        e.tag = text_of(event_.data.mapping_start.tag);
        anchor = event_.data.mapping_start.anchor;
        break;
      case YAML_SEQUENCE_END_EVENT: e.kind = Kind::SeqEnd; break;
      case YAML_MAPPING_END_EVENT: e.kind = Kind::MapEnd; break;
      default: throw SyntaxFailure{"unexpected end of the YAML document" + place_text(e.mark)};
    }

    const bool starts = e.kind == Kind::SeqStart || e.kind == Kind::MapStart;
    const bool ends = e.kind == Kind::SeqEnd || e.kind == Kind::MapEnd;
    std::size_t new_anchor = 0;
    if (anchor) {
      new_anchor = anchors_.size();
      // The range begins at the record about to be logged, so the anchored event is its first
      // record. A scalar's range closes after that one record, a collection's when its end brings
      // `depth_` back.
      anchors_.push_back(Anchor{log_.size(), log_.size(), true, recorded_jumps_, 0, 0});
      anchor_ids_[std::string(text_of(anchor))] = new_anchor;
      // Both the depth and the peak start at the depth before the start event.
      if (starts) open_.push_back({new_anchor, depth_, depth_});
    }
    // Events are copied only when they are anchored or lie inside an anchored node; others are
    // never logged.
    if (anchor || !open_.empty()) {
      Record r{e.kind, e.plain, arena_.size(), e.value.size(), 0, e.tag.size(), e.mark, 0};
      arena_.append(e.value);
      r.tag_at = arena_.size();
      arena_.append(e.tag);
      log_.push_back(r);
    }
    if (anchor && !starts) {
      anchors_[new_anchor].end = log_.size();
      anchors_[new_anchor].open = false;
    }
    if (starts) reach(++depth_);
    if (ends) {
      --depth_;
      // Anchors are closed when `depth_` returns to the depth at which they were opened. An anchor
      // opened at depth 2 whose contents reached depth 4 gets height 2, and its `inner_jumps` are
      // the jumps recorded while it was open.
      while (!open_.empty() && open_.back().depth == depth_) {
        const OpenAnchor closed = open_.back();
        Anchor& a = anchors_[closed.id];
        a.end = log_.size();
        a.open = false;
        a.inner_jumps = recorded_jumps_ - a.jumps_at_open;
        a.height = closed.peak - closed.depth;
        open_.pop_back();
        reach(closed.peak);
      }
    }
    nest(e.kind, e.mark);
    return e;
  }
}

std::optional<std::string> EventSource::stream_fault() {
  try {
    // Parsing goes on from the current depth, so the nesting bound counts as it does in the read.
    std::size_t depth = depth_;
    for (;;) {
      parse_live();
      if (starts_collection(event_.type) && ++depth > kMaxNesting) return recursion_text(mark_of(event_.start_mark));
      if (ends_collection(event_.type) && depth > 0) --depth;
      switch (event_.type) {
        case YAML_SCALAR_EVENT:
          // Anchor names are entered with id 0, since only their presence is checked here.
          if (event_.data.scalar.anchor) anchor_ids_[std::string(text_of(event_.data.scalar.anchor))] = 0;
          break;
        case YAML_SEQUENCE_START_EVENT:
          if (event_.data.sequence_start.anchor) anchor_ids_[std::string(text_of(event_.data.sequence_start.anchor))] = 0;
          break;
        case YAML_MAPPING_START_EVENT:
          if (event_.data.mapping_start.anchor) anchor_ids_[std::string(text_of(event_.data.mapping_start.anchor))] = 0;
          break;
        case YAML_ALIAS_EVENT:
          if (!anchor_ids_.count(std::string(text_of(event_.data.alias.anchor)))) {
            return "unknown anchor" + place_text(mark_of(event_.start_mark));
          }
          break;
        case YAML_DOCUMENT_END_EVENT:
          parse_live();
          if (event_.type == YAML_DOCUMENT_START_EVENT) {
            return "deserializing from YAML containing more than one document is not supported";
          }
          return std::nullopt;
        case YAML_STREAM_END_EVENT: return std::nullopt;
        default: break;
      }
    }
  } catch (const SyntaxFailure& f) {
    // A libyaml error comes back as its message text instead of being thrown.
    return f.text;
  }
}

Event EventSource::next() {
  std::size_t unused = 0;
  return pull(true, unused);
}

void EventSource::skip_node() {
  std::size_t target = 0;
  std::size_t depth = 0;
  // A scalar or alias at depth 0 is the whole node, because the loop ends as soon as the depth is
  // back at 0.
  do {
    const Event e = pull(false, target);
    switch (e.kind) {
      case Kind::Alias:
        // Not replayed, but as deep as if it were.
        if (nesting_ + anchors_[target].height > kMaxNesting) throw SyntaxFailure{recursion_text(e.mark)};
        count_jumps(saturating_add(1, anchors_[target].inner_jumps));
        break;
      case Kind::SeqStart:
      case Kind::MapStart: ++depth; break;
      case Kind::SeqEnd:
      case Kind::MapEnd: --depth; break;
      case Kind::Scalar: break;
    }
  } while (depth > 0);
}

}  // namespace velkran::io::yaml
