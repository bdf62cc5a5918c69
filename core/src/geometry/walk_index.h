// A closed walk prepared for many containment tests: the answer of walk_contains at any point,
// from the few edges near the point's ordinate instead of the whole walk.
//
//   WalkIndex(walk) -> index;   index.contains(p) == walk_contains(walk, p), for every p
//
// The walk's distinct vertex ordinates cut the plane into slots: each ordinate itself, and the
// open band between two consecutive ones. An edge that is not horizontal crosses the line of
// every point of the slots from its lower end up to (not including) its upper end; it is filed
// under the few nodes of a segment tree over the slots that cover that range (O(log n) of them),
// with its abscissas over each node's band, widened by a bound on their rounding. At a point,
// the nodes on the way down to its slot hold every edge that crosses its line: an edge whose
// abscissas lie wholly to the right of the point adds its direction to the winding at once (a
// suffix sum over the node's edges sorted by their leftmost abscissa), one wholly to the left
// nothing, and only the edges whose abscissas span the point's are tested exactly, edge by edge
// (WindingAt). The edges that end at an ordinate, or lie along it, can touch a point there; they
// are listed at that ordinate and tested exactly at points on it. So the answer is walk_contains'
// own, decided by the same exact tests on every edge that can change it.
//
// That holds where orient2d decides exactly: a walk or a point with a coordinate that is neither
// zero nor within [2^-450, 2^500] in magnitude (or not finite) is answered by walk_contains itself,
// as is every point of such a walk.
//
// An edge is filed under at most 2 log2(2 n) nodes, most under one or two (a comb's teeth, a
// coastline), a walk of long edges across one another's ordinates under about log2 n; a walk that
// would need more than kMostFilingsPerEdge filings per edge is answered by walk_contains, so memory
// stays within a few hundred bytes a vertex. A test costs O(log^2 n) plus the edges whose
// abscissas span the point's in its nodes. Nothing changes after construction, so any number of
// threads may test at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "geometry/point.h"
#include "geometry/polygon.h"

namespace velkran::geometry {

class WalkIndex {
 public:
  explicit WalkIndex(std::span<const Point2> walk);

  // Whether p lies strictly inside the region the walk bounds, as walk_contains decides it.
  bool contains(const Point2& p) const;

 private:
  // One edge under one node: its abscissas over the node's band lie in [left, right].
  struct Filed {
    double left, right;
    double reach;        // the largest `right` of this entry and those before it in the node
    int crossings_from;  // the sum of the directions (+1 up, -1 down) of this entry and those after it
    std::uint32_t edge;  // from vertex `edge` to the next
  };
  Filed file(std::size_t node, std::uint32_t edge) const;
  void test_node(std::size_t node, WindingAt& winding, const Point2& p) const;
  Point2 from(std::uint32_t edge) const { return walk_[edge]; }
  Point2 to(std::uint32_t edge) const { return walk_[edge + 1 == walk_.size() ? 0 : edge + 1]; }

  static constexpr std::size_t kMostFilingsPerEdge = 16;

  std::vector<Point2> walk_;
  bool whole_ = false;  // every test walks the whole walk (a coordinate out of orient2d's exact range)
  std::vector<double> ys_;    // the distinct vertex ordinates, ascending
  std::size_t leaves_ = 0;    // of the segment tree: a power of two, at least the slots 2 ys - 1
  std::vector<std::size_t> at_begin_;  // ys_.size() + 1 offsets into at_
  std::vector<std::uint32_t> at_;      // per ordinate: the edges that end there or lie along it
  std::vector<std::size_t> node_begin_;  // 2 leaves_ + 1 offsets into filed_ (node 0 unused)
  std::vector<Filed> filed_;
};

// A walk that many points may be tested against (a cell holding thousands of islands, the piece
// around them, a cell with many slits): walked whole for its first tests, then, when it is long,
// prepared as a WalkIndex, which answers alike from the few edges near each point. A walk tested
// a few times costs no preparing.
class TestedWalk {
 public:
  bool prepared() const { return prepared_ != nullptr; }
  // Whether p lies in the region the walk bounds; `walk` is its points until it is prepared.
  bool contains(const Point2& p, std::span<const Point2> walk) {
    if (prepared_) return prepared_->contains(p);
    const bool inside = walk_contains(walk, p);
    if (walk.size() >= kPreparedFrom && ++tests_ == kTestsBeforePreparing) {
      prepared_ = std::make_unique<WalkIndex>(walk);
    }
    return inside;
  }

 private:
  // Preparing a walk costs about as much as walking it some ten times.
  static constexpr std::size_t kPreparedFrom = 32;
  static constexpr std::uint32_t kTestsBeforePreparing = 8;
  std::uint32_t tests_ = 0;
  std::unique_ptr<const WalkIndex> prepared_;
};

}  // namespace velkran::geometry
