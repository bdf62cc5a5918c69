#include "fields/field_expr.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace velkran::fields {

// --- ComponentList -------------------------------------------------------------------------------

ComponentList::ComponentList(std::span<const std::size_t> values) : size_(values.size()) {
  if (size_ <= kInline) {
    std::copy(values.begin(), values.end(), inline_.begin());
  } else {
    spill_.assign(values.begin(), values.end());
  }
}

bool ComponentList::operator==(const ComponentList& other) const {
  const auto a = values(), b = other.values();
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// --- FieldExpr -----------------------------------------------------------------------------------

namespace {

FieldExpr::Node copy_payload(const FieldExpr::Node& node) {
  if (const auto* a = std::get_if<FieldExpr::Array>(&node)) return FieldExpr::Array{a->values.deep_copy()};
  if (const auto* t = std::get_if<FieldExpr::Transfer>(&node)) {
    // Built directly rather than through FieldBase::create: copying never stops.
    mesh::FieldBase values;
    for (const auto& [type, a] : t->source_values.map) values.map.emplace(type, a.deep_copy());
    return FieldExpr::Transfer{std::move(values), t->op, t->tgt_dim, t->default_value, t->nature};
  }
  return node;  // names, codes and component lists copy; children are shared
}

// Moves the children of `node` onto `out`, leaving the node without any.
void take_children(FieldExpr::Node& node, std::vector<SharedExpr>& out) {
  if (auto* b = std::get_if<FieldExpr::BinaryExpr>(&node)) {
    if (b->left) out.push_back(std::move(b->left));
    if (b->right) out.push_back(std::move(b->right));
  } else if (auto* u = std::get_if<FieldExpr::UnaryExpr>(&node)) {
    if (u->expr) out.push_back(std::move(u->expr));
  } else if (auto* i = std::get_if<FieldExpr::Index>(&node)) {
    if (i->expr) out.push_back(std::move(i->expr));
  }
}

bool has_children(const FieldExpr::Node& node) {
  return std::holds_alternative<FieldExpr::BinaryExpr>(node) || std::holds_alternative<FieldExpr::UnaryExpr>(node) ||
         std::holds_alternative<FieldExpr::Index>(node);
}

}  // namespace

FieldExpr::FieldExpr(const FieldExpr& other) : node_(copy_payload(other.node_)) {}

FieldExpr& FieldExpr::operator=(const FieldExpr& other) {
  if (this != &other) *this = FieldExpr(other);
  return *this;
}

FieldExpr& FieldExpr::operator=(FieldExpr&& other) noexcept {
  if (this != &other) {
    FieldExpr old(std::move(*this));  // released through the iterative destructor
    node_ = std::move(other.node_);
  }
  return *this;
}

FieldExpr::~FieldExpr() {
  if (!has_children(node_)) return;
  // Release the tree with an explicit stack: a node held by nobody else gives up its children
  // before it is freed, so no destructor ever recurses.
  std::vector<SharedExpr> pending;
  take_children(node_, pending);
  while (!pending.empty()) {
    SharedExpr node = std::move(pending.back());
    pending.pop_back();
    if (node.use_count() == 1) {
      // Pairs with the release of the other owners' references: their reads of the node are
      // done before we take its children.
      std::atomic_thread_fence(std::memory_order_acquire);
      take_children(const_cast<FieldExpr&>(*node).node_, pending);
    }
  }
}

FieldExpr FieldExpr::binary(BinaryOp op, FieldExpr left, FieldExpr right) {
  auto l = share(std::move(left));
  auto r = share(std::move(right));
  return binary(op, std::move(l), std::move(r));
}

FieldExpr FieldExpr::binary(BinaryOp op, SharedExpr left, SharedExpr right) {
  return FieldExpr(BinaryExpr{op, std::move(left), std::move(right)});
}

FieldExpr FieldExpr::unary(UnaryOp op, FieldExpr expr) { return unary(op, share(std::move(expr))); }

FieldExpr FieldExpr::unary(UnaryOp op, SharedExpr expr) { return FieldExpr(UnaryExpr{op, std::move(expr)}); }

FieldExpr FieldExpr::index(FieldExpr expr, ComponentList components) {
  return index(share(std::move(expr)), std::move(components));
}

FieldExpr FieldExpr::index(SharedExpr expr, ComponentList components) {
  return FieldExpr(Index{std::move(expr), std::move(components)});
}

FieldExpr FieldExpr::transfer(mesh::FieldBase source_values, SharedTransferOperator op, mesh::Dimension tgt_dim,
                              double default_value, tools::transfer::FieldNature nature) {
  return FieldExpr(Transfer{std::move(source_values), std::move(op), tgt_dim, default_value, nature});
}

std::string_view name(FieldExpr::Kind kind) {
  static constexpr std::string_view kNames[] = {"Array", "Field",  "BinaryExpr", "UnaryExpr", "Measure",
                                                "Centroid", "X",   "Y",          "Z",         "Index",
                                                "Normal", "Nx",    "Ny",         "Nz",        "Transfer"};
  return kNames[static_cast<std::size_t>(kind)];
}

}  // namespace velkran::fields
