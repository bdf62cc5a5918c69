#include "geometry/walk_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace velkran::geometry {

namespace {

// Whether orient2d decides exactly on differences of this coordinate and others like it: zero,
// or within [2^-450, 2^500] in magnitude, so that no product of two differences overflows or falls
// below the multiples of 2^-1004 that doubles hold exactly. Beyond that, the rounding of orient2d
// itself decides where a point lies against an edge, and only the whole walk gives its answer.
bool exact_range(double v) {
  const double a = std::abs(v);
  return a == 0.0 || (a >= 0x1p-450 && a <= 0x1p500);
}

bool in_exact_range(const Point2& p) { return exact_range(p[0]) && exact_range(p[1]); }

}  // namespace

WalkIndex::WalkIndex(std::span<const Point2> walk) : walk_(walk.begin(), walk.end()) {
  const std::size_t n = walk_.size();
  if (n >= std::numeric_limits<std::uint32_t>::max() || !std::all_of(walk_.begin(), walk_.end(), in_exact_range)) {
    whole_ = true;
    return;
  }
  ys_.reserve(n);
  for (const Point2& v : walk_) ys_.push_back(v[1]);
  std::sort(ys_.begin(), ys_.end());
  ys_.erase(std::unique(ys_.begin(), ys_.end()), ys_.end());
  if (ys_.empty()) return;
  const auto ordinate = [&](double y) { return static_cast<std::size_t>(std::lower_bound(ys_.begin(), ys_.end(), y) - ys_.begin()); };

  // Slot 2 i is the ordinate ys_[i], slot 2 i + 1 the band between ys_[i] and ys_[i + 1]. An edge
  // from ordinate i up to ordinate j crosses the line of every point of slots 2 i .. 2 j - 1; at
  // ordinate j it touches only its own end. A horizontal edge touches only its own ordinate.
  leaves_ = std::bit_ceil(2 * ys_.size() - 1);
  struct Ends {
    std::size_t low, high;  // ordinates
    bool edge;              // false for a node repeated in a row
  };
  std::vector<Ends> ends(n);
  for (std::uint32_t e = 0; e < n; ++e) {
    const Point2 a = from(e), b = to(e);
    const std::size_t ia = ordinate(a[1]), ib = ordinate(b[1]);
    ends[e] = {std::min(ia, ib), std::max(ia, ib), !(a == b)};
  }
  // Calls file(node, edge) for the nodes of the segment tree that cover each edge's slots, from the
  // leaves up.
  const auto each_filing = [&](auto&& file) {
    for (std::uint32_t e = 0; e < n; ++e) {
      if (!ends[e].edge) continue;
      std::size_t l = leaves_ + 2 * ends[e].low, r = leaves_ + 2 * ends[e].high;
      for (; l < r; l >>= 1, r >>= 1) {
        if (l & 1) file(l++, e);
        if (r & 1) file(--r, e);
      }
    }
  };
  node_begin_.assign(2 * leaves_ + 1, 0);
  std::size_t filings = 0;
  each_filing([&](std::size_t node, std::uint32_t) {
    ++node_begin_[node + 1];
    ++filings;
  });
  if (filings > kMostFilingsPerEdge * n) {
    // Long edges across the ordinates of many others, by the hundred thousand: the index would
    // outgrow the walk many times over.
    whole_ = true;
    ys_ = {};
    node_begin_ = {};
    return;
  }
  // Each list in the order of the edges.
  for (std::size_t k = 0; k + 1 < node_begin_.size(); ++k) node_begin_[k + 1] += node_begin_[k];
  std::vector<std::size_t> next(node_begin_.begin(), node_begin_.end() - 1);
  filed_.resize(filings);
  each_filing([&](std::size_t node, std::uint32_t e) { filed_[next[node]++] = file(node, e); });
  at_begin_.assign(ys_.size() + 1, 0);
  for (const Ends& e : ends) at_begin_[e.high + 1] += e.edge;
  for (std::size_t k = 0; k < ys_.size(); ++k) at_begin_[k + 1] += at_begin_[k];
  next.assign(at_begin_.begin(), at_begin_.end() - 1);
  at_.resize(at_begin_.back());
  for (std::uint32_t e = 0; e < n; ++e) {
    if (ends[e].edge) at_[next[ends[e].high]++] = e;
  }

  for (std::size_t node = 1; node < 2 * leaves_; ++node) {
    const auto b = filed_.begin() + static_cast<std::ptrdiff_t>(node_begin_[node]);
    const auto e = filed_.begin() + static_cast<std::ptrdiff_t>(node_begin_[node + 1]);
    if (b == e) continue;
    std::sort(b, e, [](const Filed& x, const Filed& y) { return x.left < y.left || (x.left == y.left && x.edge < y.edge); });
    double reach = -std::numeric_limits<double>::infinity();
    for (auto f = b; f != e; ++f) f->reach = reach = std::max(reach, f->right);
    int crossings = 0;
    for (auto f = e; f != b;) {
      --f;
      crossings += from(f->edge)[1] < to(f->edge)[1] ? 1 : -1;
      f->crossings_from = crossings;
    }
  }
}

// The edge's abscissas over the band of the node's slots, from the ordinate of its first slot to
// that of its last (the band lies within the edge's own span of ordinates).
WalkIndex::Filed WalkIndex::file(std::size_t node, std::uint32_t edge) const {
  const int height = std::bit_width(leaves_) - std::bit_width(node);
  const std::size_t first = (node << height) - leaves_, last = first + (std::size_t{1} << height) - 1;
  const double y_low = ys_[first / 2], y_high = ys_[(last + 1) / 2];
  Point2 low = from(edge), high = to(edge);
  if (high[1] < low[1]) std::swap(low, high);
  const auto x_at = [&](double y) { return low[0] + (high[0] - low[0]) * ((y - low[1]) / (high[1] - low[1])); };
  const double x1 = x_at(y_low), x2 = x_at(y_high);
  // The six roundings of x_at leave the computed abscissas within 7 eps (|low x| + |high x|) of
  // the edge's own (eps the machine epsilon); the margin takes more than four times that, and the
  // smallest normal number for results among the subnormals. An overflow leaves the edge's whole
  // span of abscissas.
  const double margin = 32.0 * std::numeric_limits<double>::epsilon() * (std::abs(low[0]) + std::abs(high[0])) +
                        std::numeric_limits<double>::min();
  const double lo = std::min(low[0], high[0]), hi = std::max(low[0], high[0]);
  double left = std::min(x1, x2) - margin, right = std::max(x1, x2) + margin;
  if (!(left >= lo)) left = lo;
  if (!(right <= hi)) right = hi;
  return {left, right, right, 0, edge};
}

void WalkIndex::test_node(std::size_t node, WindingAt& winding, const Point2& p) const {
  const Filed* begin = filed_.data() + node_begin_[node];
  const Filed* end = filed_.data() + node_begin_[node + 1];
  if (begin == end) return;
  // Every edge here crosses p's line; those wholly to the right of p count by their direction.
  const Filed* right = std::upper_bound(begin, end, p[0], [](double x, const Filed& f) { return x < f.left; });
  if (right != end) winding.add(right->crossings_from);
  // Of the others, those whose abscissas reach p's are tested; the rest pass left of p.
  for (const Filed* f = right; f != begin;) {
    --f;
    if (f->reach < p[0]) break;
    if (f->right >= p[0]) winding.edge(from(f->edge), to(f->edge));
  }
}

bool WalkIndex::contains(const Point2& p) const {
  if (whole_ || !in_exact_range(p)) return walk_contains(walk_, p);
  // Beyond the walk's ordinates no edge reaches p's line.
  if (ys_.empty() || p[1] < ys_.front() || p[1] > ys_.back()) return false;
  const auto i = static_cast<std::size_t>(std::lower_bound(ys_.begin(), ys_.end(), p[1]) - ys_.begin());
  WindingAt winding(p);
  std::size_t slot = 2 * i - 1;
  if (ys_[i] == p[1]) {
    slot = 2 * i;
    for (std::size_t k = at_begin_[i]; k < at_begin_[i + 1]; ++k) winding.edge(from(at_[k]), to(at_[k]));
  }
  for (std::size_t node = leaves_ + slot; node >= 1; node >>= 1) test_node(node, winding, p);
  return winding.inside();
}

}  // namespace velkran::geometry
