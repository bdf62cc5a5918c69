/*
 * Writes selection trees through a `DebugWriter`. `open` writes leaves whole, and the
 * `fmt_payload` overloads, one per leaf kind, write their payloads through tuple and record
 * writers. An inner node leaves a `Frame` open on an explicit stack in `debug_fmt`. The loop opens
 * each operand's slot and pushes the operand's frame; once that frame is finished, it closes the
 * slot and moves to the next operand, and `finish` then closes the node. Every writer shares the
 * one `DebugWriter`, so calls must come in the order the text is written.
 */
#include "select/selection_text.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "fields/field_expr_text.h"
#include "select/overloaded.h"

namespace velkran::select {

using mesh::DebugWriter;
using mesh::RecordWriter;
using mesh::TupleWriter;

namespace {

void fmt_payload(DebugWriter& w, const ElementSelection& e) {
  // Only `All` carries no data and is written as a bare name; the other cases become Name(list).
  std::visit(Overloaded{
                 [&](const ElementSelection::All&) { w.write("All"); },
                 [&](const ElementSelection::Types& t) {
                   TupleWriter(w, "Types").item([&] { debug_fmt(w, t.types); }).finish();
                 },
                 [&](const ElementSelection::InIds& i) {
                   TupleWriter(w, "InIds").item([&] { debug_fmt(w, i.ids); }).finish();
                 },
                 [&](const ElementSelection::Dimensions& d) {
                   TupleWriter(w, "Dimensions").item([&] { debug_fmt(w, d.dimensions); }).finish();
                 },
             },
             e.kind);
}

void fmt_payload(DebugWriter& w, const GroupSelection& g) {
  std::visit(Overloaded{
                 [&](const GroupSelection::IncludeGroup& i) {
                   TupleWriter(w, "IncludeGroup").item([&] { debug_fmt(w, i.name); }).finish();
                 },
                 [&](const GroupSelection::ExcludeGroup& x) {
                   TupleWriter(w, "ExcludeGroup").item([&] { debug_fmt(w, x.name); }).finish();
                 },
             },
             g.kind);
}

// Gt(left, right), ...: the two expressions in their own printed form, at this indentation.
void fmt_payload(DebugWriter& w, const FieldSelection& f) {
  // The case picks only the printed name; the operands are read the same way for all six.
  const std::string_view name = std::visit(Overloaded{
                                               [](const FieldSelection::Gt&) { return "Gt"; },
                                               [](const FieldSelection::Geq&) { return "Geq"; },
                                               [](const FieldSelection::Lt&) { return "Lt"; },
                                               [](const FieldSelection::Leq&) { return "Leq"; },
                                               [](const FieldSelection::Eq&) { return "Eq"; },
                                               [](const FieldSelection::Neq&) { return "Neq"; },
                                           },
                                           f.kind);
  // Every case derives from `Operands`, so the one lambda accepts each alternative through its
  // base; the reference points into `f.kind`.
  const auto& operands =
      std::visit([](const FieldSelection::Operands& o) -> const FieldSelection::Operands& { return o; }, f.kind);
  const auto expr = [&](const fields::SharedExpr& e) {
    // A null expression is written as None instead of being dereferenced.
    if (e) {
      fields::debug_fmt(w, *e);
    } else {
      w.write("None");
    }
  };
  TupleWriter(w, name).item([&] { expr(operands.left); }).item([&] { expr(operands.right); }).finish();
}

void fmt_payload(DebugWriter& w, const CentroidSelection& c) {
  std::visit(Overloaded{
                 [&](const CentroidSelection::BBox& b) {
                   RecordWriter(w, "BBox")
                       .field("min", [&] { debug_fmt(w, b.min); })
                       .field("max", [&] { debug_fmt(w, b.max); })
                       .finish();
                 },
                 [&](const CentroidSelection::Rect& r) {
                   RecordWriter(w, "Rect")
                       .field("min", [&] { debug_fmt(w, r.min); })
                       .field("max", [&] { debug_fmt(w, r.max); })
                       .finish();
                 },
                 [&](const CentroidSelection::Sphere& s) {
                   RecordWriter(w, "Sphere")
                       .field("center", [&] { debug_fmt(w, s.center); })
                       .field("r", [&] { debug_fmt(w, s.r); })
                       .finish();
                 },
                 [&](const CentroidSelection::Circle& c) {
                   RecordWriter(w, "Circle")
                       .field("center", [&] { debug_fmt(w, c.center); })
                       .field("r", [&] { debug_fmt(w, c.r); })
                       .finish();
                 },
             },
             c.kind);
}

void fmt_payload(DebugWriter& w, const NodeSelection& n) {
  std::visit(Overloaded{
                 [&](const NodeSelection::BBox& b) {
                   RecordWriter(w, "BBox")
                       .field("all", [&] { debug_fmt(w, b.all); })
                       .field("min", [&] { debug_fmt(w, b.min); })
                       .field("max", [&] { debug_fmt(w, b.max); })
                       .finish();
                 },
                 [&](const NodeSelection::Rect& r) {
                   RecordWriter(w, "Rect")
                       .field("all", [&] { debug_fmt(w, r.all); })
                       .field("min", [&] { debug_fmt(w, r.min); })
                       .field("max", [&] { debug_fmt(w, r.max); })
                       .finish();
                 },
                 [&](const NodeSelection::Sphere& s) {
                   RecordWriter(w, "Sphere")
                       .field("all", [&] { debug_fmt(w, s.all); })
                       .field("center", [&] { debug_fmt(w, s.center); })
                       .field("r", [&] { debug_fmt(w, s.r); })
                       .finish();
                 },
                 [&](const NodeSelection::Circle& c) {
                   RecordWriter(w, "Circle")
                       .field("all", [&] { debug_fmt(w, c.all); })
                       .field("center", [&] { debug_fmt(w, c.center); })
                       .field("r", [&] { debug_fmt(w, c.r); })
                       .finish();
                 },
                 [&](const NodeSelection::Ids& i) {
                   RecordWriter(w, "Ids")
                       .field("all", [&] { debug_fmt(w, i.all); })
                       .field("ids", [&] { debug_fmt(w, i.ids); })
                       .finish();
                 },
             },
             n.kind);
}

std::string_view op_name(SelectionOp op) {
  switch (op) {
    case SelectionOp::And: return "And";
    case SelectionOp::Or: return "Or";
    case SelectionOp::Xor: return "Xor";
    case SelectionOp::Diff: return "Diff";
  }
  // Reached only for a value that names none of the four enumerators.
  return "SelectionOp";
}

// An operator node whose text is open: its tuple (and, for a binary node, the record inside it),
// and which of its operands comes next. The walk keeps these on its own stack.
struct Frame : mesh::TreeNodeWriters {
  // Point at the operand fields inside the node, which lives as long as the root passed to
  // `debug_fmt`; the second slot stays null for a NotExpr.
  std::array<const SelectionPtr*, 2> children{};
  // Operands to write: 2 for BinarayExpr, 1 for NotExpr, 0 for a leaf.
  std::size_t count = 0;
  // Index of the next operand to open; once `debug_fmt` has advanced it, next - 1 is the operand
  // whose slot is open.
  std::size_t next = 0;
};

// Writes the head of a node (up to its first operand) or, for a leaf, the whole node.
Frame open(DebugWriter& w, const Selection& s) {
  // A leaf returns this frame untouched, with count 0 and no writers, so `debug_fmt` pops it at
  // once and `finish` writes nothing.
  Frame f;
  std::visit(Overloaded{
                 [&](const ElementSelection& e) {
                   TupleWriter(w, "ElementSelection").item([&] { fmt_payload(w, e); }).finish();
                 },
                 [&](const GroupSelection& g) {
                   TupleWriter(w, "GroupSelection").item([&] { fmt_payload(w, g); }).finish();
                 },
                 [&](const FieldSelection& fs) {
                   TupleWriter(w, "FieldSelection").item([&] { fmt_payload(w, fs); }).finish();
                 },
                 [&](const CentroidSelection& c) {
                   TupleWriter(w, "CentroidSelection").item([&] { fmt_payload(w, c); }).finish();
                 },
                 [&](const NodeSelection& n) {
                   TupleWriter(w, "NodeSelection").item([&] { fmt_payload(w, n); }).finish();
                 },
                 [&](const BinarayExpr& b) {
                   f.tuple.emplace(w, "BinarayExpr");
                   // The record goes inside the tuple's single item, giving
                   // BinarayExpr(BinarayExpr { operator: ..., left: ..., right: ... }). The
                   // operator is written here and the operands later by the walk.
                   f.tuple->open_item();
                   f.record.emplace(w, "BinarayExpr");
                   f.record->field("operator", [&] { w.write(op_name(b.op)); });
                   f.children = {&b.left, &b.right};
                   f.field_names = {"left", "right"};
                   f.count = 2;
                 },
                 [&](const NotExpr& n) {
                   f.tuple.emplace(w, "NotExpr");
                   // No record is opened, so `finish` only closes the tuple.
                   f.children = {&n.operand, nullptr};
                   f.count = 1;
                 },
             },
             s.node);
  return f;
}

// Writes what follows the last operand and closes the node.
void finish(Frame& f) {
  // Closed in the reverse order of `open`: the record, then the tuple item that holds it, then the
  // tuple.
  if (f.record) {
    f.record->finish();
    f.tuple->close_item();
  }
  if (f.tuple) f.tuple->finish();
}

}  // namespace

// Writes the operator name alone, as it appears inside a BinarayExpr.
void debug_fmt(DebugWriter& w, SelectionOp op) { w.write(op_name(op)); }

void debug_fmt(DebugWriter& w, const Selection& root) {
  // Its depth follows the tree's depth but lives on the heap, so a deep chain of operators cannot
  // exhaust the call stack.
  std::vector<Frame> open_nodes;
  open_nodes.push_back(open(w, root));
  while (!open_nodes.empty()) {
    // Taken afresh each round because pushing a child may move the vector's elements.
    Frame& f = open_nodes.back();
    // A slot was opened last round, and the operand written into it, if any, is complete and its
    // frame popped, so the slot is closed first.
    if (f.next > 0) f.close_child();
    // Trace for And(A, Not(B)): the root opens slot 0, then A is written and popped, and slot 0
    // closes. Slot 1 opens, and Not opens its slot. B is written and popped, then Not closes its
    // slot and finishes. The root closes slot 1, next reaches 2, and the root finishes.
    if (f.next == f.count) {
      finish(f);
      open_nodes.pop_back();
      continue;
    }
    f.open_child(f.next);
    // `next` is advanced before the push, while `f` is still valid.
    const SelectionPtr& child = *f.children[f.next++];
    // A missing operand leaves its place empty.
    if (child) open_nodes.push_back(open(w, *child));  // `f` is not used past this point
  }
}

}  // namespace velkran::select
