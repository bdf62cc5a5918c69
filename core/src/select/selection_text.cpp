#include "select/selection_text.h"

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
  const std::string_view name = std::visit(Overloaded{
                                               [](const FieldSelection::Gt&) { return "Gt"; },
                                               [](const FieldSelection::Geq&) { return "Geq"; },
                                               [](const FieldSelection::Lt&) { return "Lt"; },
                                               [](const FieldSelection::Leq&) { return "Leq"; },
                                               [](const FieldSelection::Eq&) { return "Eq"; },
                                               [](const FieldSelection::Neq&) { return "Neq"; },
                                           },
                                           f.kind);
  const auto& operands =
      std::visit([](const FieldSelection::Operands& o) -> const FieldSelection::Operands& { return o; }, f.kind);
  const auto expr = [&](const fields::SharedExpr& e) {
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

// One step of the walk: a piece of text, a change of indentation, or a node still to print.
struct Step {
  enum class Kind { Text, Indent, Dedent, Node } kind;
  std::string_view text;
  const Selection* node = nullptr;
};

// Lays out tuples and records the way TupleWriter and RecordWriter do, as steps to run in order,
// with the inner nodes left as steps so that nothing recurses.
class Plan {
 public:
  explicit Plan(bool pretty) : pretty_(pretty) {}

  void text(std::string_view t) { steps_.push_back({Step::Kind::Text, t, nullptr}); }
  void node(const SelectionPtr& p) {
    if (p) steps_.push_back({Step::Kind::Node, {}, p.get()});
  }

  // Name(item) around one item.
  template <class F>
  void tuple1(std::string_view name, F&& item) {
    text(name);
    if (pretty_) {
      text("(\n");
      steps_.push_back({Step::Kind::Indent, {}, nullptr});
      item();
      text(",\n");
      steps_.push_back({Step::Kind::Dedent, {}, nullptr});
    } else {
      text("(");
      item();
    }
    text(")");
  }

  // Name { field: value, ... }; `fields` calls `field` once per field.
  template <class F>
  void record(std::string_view name, F&& fields) {
    text(name);
    first_field_ = true;
    fields();
    text(pretty_ ? "}" : " }");
  }
  template <class F>
  void field(std::string_view name, F&& value) {
    if (pretty_) {
      if (first_field_) text(" {\n");
      steps_.push_back({Step::Kind::Indent, {}, nullptr});
    } else {
      text(first_field_ ? " { " : ", ");
    }
    first_field_ = false;
    text(name);
    text(": ");
    value();
    if (pretty_) {
      text(",\n");
      steps_.push_back({Step::Kind::Dedent, {}, nullptr});
    }
  }

  // Moves the steps onto `stack` so that the first step is popped first.
  void push_onto(std::vector<Step>& stack) {
    stack.insert(stack.end(), steps_.rbegin(), steps_.rend());
    steps_.clear();
  }

 private:
  bool pretty_;
  bool first_field_ = true;
  std::vector<Step> steps_;
};

std::string_view op_name(SelectionOp op) {
  switch (op) {
    case SelectionOp::And: return "And";
    case SelectionOp::Or: return "Or";
    case SelectionOp::Xor: return "Xor";
    case SelectionOp::Diff: return "Diff";
  }
  return "SelectionOp";
}

}  // namespace

void debug_fmt(DebugWriter& w, SelectionOp op) { w.write(op_name(op)); }

void debug_fmt(DebugWriter& w, const Selection& root) {
  std::vector<Step> stack{{Step::Kind::Node, {}, &root}};
  Plan plan(w.pretty());
  while (!stack.empty()) {
    const Step step = stack.back();
    stack.pop_back();
    switch (step.kind) {
      case Step::Kind::Text: w.write(step.text); continue;
      case Step::Kind::Indent: w.indent(); continue;
      case Step::Kind::Dedent: w.dedent(); continue;
      case Step::Kind::Node: break;
    }
    // Leaves print whole; a field comparison's expressions print through their own printer,
    // which keeps its own stack too.
    std::visit(Overloaded{
                   [&](const ElementSelection& e) {
                     TupleWriter(w, "ElementSelection").item([&] { fmt_payload(w, e); }).finish();
                   },
                   [&](const GroupSelection& g) {
                     TupleWriter(w, "GroupSelection").item([&] { fmt_payload(w, g); }).finish();
                   },
                   [&](const FieldSelection& f) {
                     TupleWriter(w, "FieldSelection").item([&] { fmt_payload(w, f); }).finish();
                   },
                   [&](const CentroidSelection& c) {
                     TupleWriter(w, "CentroidSelection").item([&] { fmt_payload(w, c); }).finish();
                   },
                   [&](const NodeSelection& n) {
                     TupleWriter(w, "NodeSelection").item([&] { fmt_payload(w, n); }).finish();
                   },
                   [&](const BinarayExpr& b) {
                     plan.tuple1("BinarayExpr", [&] {
                       plan.record("BinarayExpr", [&] {
                         plan.field("operator", [&] { plan.text(op_name(b.op)); });
                         plan.field("left", [&] { plan.node(b.left); });
                         plan.field("right", [&] { plan.node(b.right); });
                       });
                     });
                   },
                   [&](const NotExpr& n) { plan.tuple1("NotExpr", [&] { plan.node(n.operand); }); },
               },
               step.node->node);
    plan.push_onto(stack);
  }
}

}  // namespace velkran::select
