// Frame: where the geometry of a few cells is measured from, and the tolerances that follow.
//
// Geometry is computed on differences to one point of the cells involved, the frame's origin. The
// difference of two nearby doubles is exact, so a result keeps the rounding of the cells' own
// size wherever they lie: a 1 cm cell at 5e6 m measures, clips and overlaps as it does at the
// origin. Every tolerance comes from the same frame, so no formula keeps an absolute one:
//
//   extent     the largest coordinate difference of a point to the origin: the cells' size;
//   eps        2^-46 x extent: a point this close to a plane or a line of the cells lies on it;
//   magnitude  the largest absolute coordinate of the points as they were given, before any
//              move to the origin;
//   rounding   2^-52 x magnitude, one unit in the last place of the largest coordinate up to a
//              factor of two: a point computed among the given ones is stored no finer than this,
//              and two given points a few roundings apart may be one point computed twice;
//   coincidence  4 roundings: the distance below which they are taken for one point.
//
// Where two cells of very different sizes meet, the smaller one's frame keeps the rounding of the
// smaller size; the larger one's would lose the ratio of the two. Which frame a pair meets in, and
// which of its cells is cut, is decided in one place: `meeting`, below. The bounds the geometry
// keeps besides are named at the end, each with why it is what it is.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>
#include <limits>

#include "geometry/point.h"

namespace velkran::geometry {

// 2^-46: lengths at a size L that differ by less than 2^-46 L are one (64 roundings of L).
inline constexpr double kEpsFraction = 1.4210854715202004e-14;
// 2^-52: the relative spacing of doubles.
inline constexpr double kUnitRoundoff = std::numeric_limits<double>::epsilon();
// Two points this many roundings apart may be one point computed twice.
inline constexpr double kCoincidentRoundings = 4.0;

// The distance below which two points whose coordinates reach `magnitude` may be one point
// computed twice: kCoincidentRoundings units of rounding at that magnitude.
inline double coincidence_at(double magnitude) { return kCoincidentRoundings * kUnitRoundoff * magnitude; }

// The distance within which a point counts as on a plane n.x = o cutting a body, both given in a
// frame of extent L (the cut in polyhedron_clip.h): the coincidence at L + |o|, four roundings of
// the largest side value n.p - o can take, 2^-50 (L + |o|). Planes closer than this are one: two
// cells whose faces lie that close meet in nothing, and a slab of a cell thinner than it beyond a
// plane counts as nothing (where the plane runs through the frame, about 2^-49 of its extent).
inline double plane_coincidence(double extent, double offset) { return coincidence_at(extent + std::abs(offset)); }

// The larger of a and b, by value; a when b is not a number. (std::max returns a reference, which
// keeps a running maximum in memory in some compilers' loops.)
inline double larger(double a, double b) { return a < b ? b : a; }

template <std::size_t D>
class Frame {
 public:
  using Point = std::array<double, D>;

  Frame() = default;
  // A frame at `origin` holding that point alone (extent 0).
  explicit Frame(const Point& origin) : origin_(origin) { include(origin); }

  // The frame of a set of points, at the first of them (at 0 for an empty set).
  template <class Points>
  static Frame of(const Points& points) {
    auto it = std::begin(points);
    const auto end = std::end(points);
    Frame f;
    if (it == end) return f;
    // Accumulated in locals, one per axis, so that the loop keeps them in registers and the axes'
    // maxima do not wait for each other.
    const Point o = to_point(*it);
    Point extent{}, magnitude{};
    for (; it != end; ++it) {
      for (std::size_t a = 0; a < D; ++a) {
        const double c = (*it)[a];
        extent[a] = larger(extent[a], std::abs(c - o[a]));
        magnitude[a] = larger(magnitude[a], std::abs(c));
      }
    }
    f.origin_ = o;
    for (std::size_t a = 0; a < D; ++a) {
      f.extent_ = larger(f.extent_, extent[a]);
      f.magnitude_ = larger(f.magnitude_, magnitude[a]);
    }
    return f;
  }

  // Widens extent and magnitude to hold p; a coordinate that is not a number is passed over.
  void include(const Point& p) {
    for (std::size_t a = 0; a < D; ++a) {
      extent_ = larger(extent_, std::abs(p[a] - origin_[a]));
      magnitude_ = larger(magnitude_, std::abs(p[a]));
    }
  }
  const Point& origin() const { return origin_; }
  double extent() const { return extent_; }
  double magnitude() const { return magnitude_; }
  double eps() const { return kEpsFraction * extent_; }
  double rounding() const { return kUnitRoundoff * magnitude_; }
  // Points of this frame closer than this may be one point computed twice.
  double coincidence() const { return coincidence_at(magnitude_); }

  // A point relative to the origin.
  Point local(const Point& p) const {
    Point q;
    for (std::size_t a = 0; a < D; ++a) q[a] = p[a] - origin_[a];
    return q;
  }

 private:
  template <class P>
  static Point to_point(const P& p) {
    Point q;
    for (std::size_t a = 0; a < D; ++a) q[a] = p[a];
    return q;
  }

  Point origin_{};
  double extent_ = 0.0;
  double magnitude_ = 0.0;
};

using Frame2 = Frame<2>;
using Frame3 = Frame<3>;

// Cells within this factor of each other's extent are of like size: the frame of either keeps the
// rounding of both to within this factor (two bits), so of two such cells the cheaper way round is
// taken.
inline constexpr double kLikeSizeFactor = 4.0;

// Whether a set of points of extent `extent` is much smaller than one of extent `than`: less than
// 1 / kLikeSizeFactor of it.
inline bool much_smaller(double extent, double than) { return kLikeSizeFactor * extent < than; }

// Of two cells, the one that is cheaper to cut by the other (whose edges or planes are prepared
// once for many pairs), if either.
enum class CheaperCut { kNeither, kFirst, kSecond };

// How a pair of cells meets: which one is cut by the other's edges or planes, and in whose frame.
struct Meeting {
  bool cut_second;  // the second is cut by the first's edges or planes; else the first by the second's
  bool in_second;   // in the second's frame; else in the first's

  template <class T>
  const T& frame(const T& first, const T& second) const {
    return in_second ? second : first;
  }
};

// The one rule for every pair of cells that meet, in 2-D and 3-D alike, from the extents of their
// frames. A cell much smaller than the other is cut, in its own frame: its points are exact
// differences of its own size there, and only the larger one's edges or planes carry the rounding
// of their distance, each once. (Cut in a frame much smaller than itself, a large cell would have
// its crossings computed along edges of its own size, far coarser than the frame's rounding.) Of
// two cells of like size, the cheaper one is cut, in the frame of the other, the one prepared for
// many pairs (a 2-D window is prepared in its own frame); where neither is cheaper, the smaller one,
// in its own frame, and of two of one extent the first unless `second_first_on_tie`.
inline Meeting meeting(double first_extent, double second_extent, CheaperCut cheaper, bool second_first_on_tie = false) {
  if (much_smaller(first_extent, second_extent)) return {false, false};
  if (much_smaller(second_extent, first_extent)) return {true, true};
  switch (cheaper) {
    case CheaperCut::kFirst:
      return {false, true};
    case CheaperCut::kSecond:
      return {true, false};
    case CheaperCut::kNeither:
      break;
  }
  const bool second_smaller = second_extent < first_extent || (second_extent == first_extent && second_first_on_tie);
  return {second_smaller, second_smaller};
}
// The same for two frames, so that a pair meets the same way whichever of its cells comes first:
// of two cells of one extent where neither is cheaper, the one whose frame's origin comes first
// (lexicographically_lower) is cut, in its own frame, and of two whose origins are one point too,
// the one that `second_first()` (called only then) puts first, an order of the two cells that
// must not depend on which of them is given first either.
template <std::size_t D, class SecondFirst>
Meeting meeting(const Frame<D>& first, const Frame<D>& second, CheaperCut cheaper, const SecondFirst& second_first) {
  bool second_first_on_tie = false;
  if (cheaper == CheaperCut::kNeither && first.extent() == second.extent()) {
    const auto &a = first.origin(), &b = second.origin();
    second_first_on_tie = a != b ? lexicographically_lower(b, a) : second_first();
  }
  return meeting(first.extent(), second.extent(), cheaper, second_first_on_tie);
}
template <std::size_t D>
Meeting meeting(const Frame<D>& first, const Frame<D>& second, CheaperCut cheaper) {
  return meeting(first, second, cheaper, [] { return false; });
}

// --- Bounds --------------------------------------------------------------------------------------

// An edge or a face plane of one cell carried into the frame of another by one of its points (its
// anchor) keeps, in doubles, the rounding of the anchor's distance from the frame's origin. Within
// this many of the frame's extents that is the rounding of the frame's own size; from further away
// the line or plane is carried in twice the precision of doubles, so that it still cuts a cell
// much smaller than its own to that cell's rounding where no vertex of it lies near (a node the
// small cell's other neighbours have, on an edge or a face of this one: a hanging node).
inline constexpr double kNearAnchorExtents = 4.0;
inline bool near_anchor(double anchor_distance, double extent) { return anchor_distance <= kNearAnchorExtents * extent; }

// A line carried in twice the precision first gives each point's side in doubles: beyond this many
// units of rounding of the side's terms (and of the line's offset) the side in twice the precision
// has the same sign, so where every point lies beyond it on one side the line leaves the cell as it
// is or takes all of it away, and its sides in twice the precision are not needed. The double side
// and its offset round by two or three units of their terms; eight leave a margin.
inline constexpr double kSettledRoundings = 8.0;

// 2-D overlaps at or below this fraction of the smaller cell's area are rounding noise and are
// dropped: the clipping keeps no tolerance, so two cells that only share an edge overlap in a
// sliver as wide as the rounding of their points' sides, up to about 6e-16 of the smaller cell.
inline constexpr double kAreaNoiseFraction = 1e-15;
// 3-D overlaps at or below this fraction of the smaller cell's volume are dropped. Lower than the
// 2-D bound: the cut passes over every plane within plane_coincidence of the body, so cells that
// only share a face or an edge meet in exactly nothing, and what is left is overlap, however thin.
inline constexpr double kVolumeNoiseFraction = 1e-16;

// The box a cell looks up its partners by grows by this fraction of its widest side, in 2-D and
// 3-D alike. The spatial index misses no box that meets the query (boxes are rounded outwards), so
// the pad only takes in boxes within the cells' tolerance (eps) of it; what is further away cannot
// overlap.
inline constexpr double kQueryPadFraction = kEpsFraction;

// A polygon whose doubled area comes out below this fraction of its size squared has none. The
// bound lies far below the rounding of such an area (2^-52 of the size squared): it catches areas
// that come out zero or underflow, not those that are zero but for rounding.
inline constexpr double kNoAreaFraction = 1e-30;

// A node of the second mesh of an overlay closer to a node of the first than this fraction of its
// shortest edge is taken for that node (or than their coincidence, where that is more): far above
// the rounding of a node computed among nodes that close, 2^-52 of their distance, and far below
// any edge a mesh means to have.
inline constexpr double kMergeFraction = 1e-12;
// Two nodes of an overlay are one point within this many coincidences of their coordinates, where
// that is more than the fraction above (never half an edge): the edge intersection puts an end on
// an edge within the edge's eps plus one coincidence, so a node closer than that to an end of the
// other mesh's edge would lie on both edges at that end, at no place the intersection could tell
// from the end itself.
inline constexpr double kMergeCoincidences = 2.0;

// No tolerance around a node of a mesh reaches half the shortest edge at it: the two ends of one
// edge then never both come within it of one point, so no merge or snap collapses an edge.
inline double half_edge(double step) { return 0.5 * step; }

// The distance within which the overlay's edge intersection takes a point for lying on a
// segment's line: the eps of `size`, the smaller of the segment's size and the point's own (its
// shortest edge), plus the coincidence of `magnitude`, the larger of their coordinates. So a line
// is kinked onto a point by no more than the rounding of the smaller geometry and of the
// coordinates. Every bound that must reach as far (the boxes a point or an edge looks up its
// partners by, the sum of the pieces of a cut cell) is this tolerance taken at a size and a
// magnitude at least those of the pair; a point within it of an edge has coordinates within
// twice the edge's.
inline double on_line_tolerance(double size, double magnitude) {
  return kEpsFraction * size + coincidence_at(magnitude);
}

// How far from an edge (or from the edges of a cell) of size `size` and coordinates up to
// `magnitude` a point of the other mesh can lie and still be taken for lying on it: the tolerance
// above at that size and at twice the magnitude, since a point that close to the edge has
// coordinates within twice the edge's. Boxes that must take in every such point grow by this.
inline double edge_reach(double size, double magnitude) { return on_line_tolerance(size, 2.0 * magnitude); }

// The overlay cuts a cell only when it is at least this many roundings of its coordinates across:
// new nodes are stored to that rounding, and in a smaller cell they would land a sizeable part of
// it away from where they lie (cells of 64 roundings still cut right in every case tried; 256
// keeps a margin). Cells that small are offsets of more than 2^52 / 256, about 1.8e13, of their
// size from the origin.
inline constexpr double kMinRoundingsAcross = 256.0;

// Twice the area of a walk through nodes computed among the given ones may be off by this many
// roundings of the coordinates times the length of its edges: each node is stored to one
// rounding, which moves twice the area by up to that much times its two edges. A piece of a cut
// within that of no area has none.
inline constexpr double kWalkAreaRoundings = 2.0;
// The shoelace sum of one walk in a frame of extent L rounds by at most about this many units of
// rounding of L^2 (its products and additions, with a margin).
inline constexpr double kShoelaceRoundings = 64.0;

}  // namespace velkran::geometry
