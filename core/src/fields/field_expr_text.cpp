/*
 * Writes the debug text of a field expression tree without recursion. debug_fmt keeps a stack of
 * Frames, one for each open node that has children. open writes a node's head, or the whole of a
 * leaf. The loop then opens each child slot in turn, closing the previous slot first. finish
 * writes what trails the last child and closes the record or tuple. An Index node prints its
 * operand before its component list, so the list waits for finish.
 */
#include "fields/field_expr_text.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "mesh/ndarray_text.h"
#include "tools/transfer/operator.h"

namespace velkran::fields {

namespace {

using mesh::DebugWriter;
using mesh::RecordWriter;
using mesh::TupleWriter;

void write_components(DebugWriter& w, const ComponentList& components) {
  mesh::SeqWriter list(w, '[', ']');
  for (const std::size_t c : components.values()) list.item([&] { w.write(std::to_string(c)); });
  list.finish();
}

void write_transfer(DebugWriter& w, const FieldExpr::Transfer& t) {
  RecordWriter(w, "Transfer")
      .field("source_values", [&] { mesh::debug_fmt(w, t.source_values); })
      .field("op",
             [&] {
               if (t.op) {
                 tools::transfer::debug_fmt(w, *t.op);
               } else {
                 w.write("None");
               }
             })
      .field("tgt_dim", [&] { mesh::debug_fmt(w, t.tgt_dim); })
      .field("default", [&] { mesh::debug_fmt(w, t.default_value); })
      .field("nature", [&] { tools::transfer::debug_fmt(w, t.nature); })
      .finish();
}

// A node whose text is open: its record or tuple, and which of its children comes next.
struct Frame : mesh::TreeNodeWriters {
  const FieldExpr* expr = nullptr;
  // These point into the node's own shared pointers, which stay alive while the tree is being
  // printed. count is how many of the two slots are used, and next is the slot written next.
  std::array<const SharedExpr*, 2> children{};
  std::size_t count = 0;
  std::size_t next = 0;
};

// Writes the head of a node (its name and the fields before its first child) or, for a node
// without children, the whole node.
Frame open(DebugWriter& w, const FieldExpr& e) {
  Frame f;
  f.expr = &e;
  if (const auto* b = e.get_if<FieldExpr::BinaryExpr>()) {
    f.record.emplace(w, "BinaryExpr");
    f.record->field("operator", [&] { debug_fmt(w, b->op); });
    f.children = {&b->left, &b->right};
    f.field_names = {"left", "right"};
    f.count = 2;
  } else if (const auto* u = e.get_if<FieldExpr::UnaryExpr>()) {
    f.record.emplace(w, "UnaryExpr");
    f.record->field("operator", [&] { debug_fmt(w, u->op); });
    f.children = {&u->expr, nullptr};
    f.field_names = {"expr", nullptr};
    f.count = 1;
  } else if (const auto* i = e.get_if<FieldExpr::Index>()) {
    f.tuple.emplace(w, "Index");
    f.children = {&i->expr, nullptr};
    f.count = 1;
  } else if (const auto* a = e.get_if<FieldExpr::Array>()) {
    TupleWriter(w, "Array").item([&] { mesh::debug_fmt(w, a->values); }).finish();
  } else if (const auto* n = e.get_if<FieldExpr::Field>()) {
    TupleWriter(w, "Field").item([&] { w.write(mesh::string_literal(n->name)); }).finish();
  } else if (const auto* t = e.get_if<FieldExpr::Transfer>()) {
    write_transfer(w, *t);
  } else {
    // The geometric leaves carry no payload, so their kind name is their whole text.
    w.write(name(e.kind()));
  }
  return f;
}

// Writes what follows the last child and closes the node.
void finish(DebugWriter& w, Frame& f) {
  if (const auto* i = f.expr->get_if<FieldExpr::Index>()) {
    // An Index tuple's component list follows its operand, so it can be written only here, after
    // the child's slot has closed.
    f.tuple->item([&] { write_components(w, i->components); }).finish();
  } else if (f.record) {
    f.record->finish();
  }
}

}  // namespace

void debug_fmt(DebugWriter& w, const FieldExpr& expr) {
  std::vector<Frame> open_nodes;
  open_nodes.push_back(open(w, expr));
  while (!open_nodes.empty()) {
    Frame& f = open_nodes.back();
    // A nonzero next means a child was written since this frame was last on top. Its slot must
    // close before the next slot opens or the node finishes.
    if (f.next > 0) f.close_child();
    if (f.next == f.count) {
      finish(w, f);
      open_nodes.pop_back();
      continue;
    }
    f.open_child(f.next);
    // next is advanced before the child's frame is pushed. When this frame returns to the top, it
    // then already counts that child as written.
    const SharedExpr& child = *f.children[f.next++];
    if (child) {
      open_nodes.push_back(open(w, *child));  // `f` is not used past this point
    } else {
      w.write("None");
    }
  }
}

}  // namespace velkran::fields
