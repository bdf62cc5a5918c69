// The bound on the rows of polyhedra whose faces a file stores once and names by number (CGNS:
// NFACE_n over NGON_n; VTKHDF: PolyhedronToFaces over FaceConnectivity). A row repeats the nodes
// of every face it names, so a small file naming one large face over and over would make the
// reader fill the memory with copies of it. A face is shared by two cells in a sound mesh: the
// rows may hold at most kUsesPerNode node numbers (separators included) per stored face node,
// beyond a first million.
#pragma once

#include <cstdint>

namespace velkran::io {

class FaceBudget {
 public:
  static constexpr std::uint64_t kUsesPerNode = 8;

  // For faces of `stored_nodes` node numbers in all, named `uses` times.
  FaceBudget(std::uint64_t stored_nodes, std::uint64_t uses)
      : limit_(kUsesPerNode * stored_nodes + uses + kAllowance) {}

  // Counts one use of a face of `nodes` nodes, with its separator.
  void add(std::uint64_t nodes) { used_ += nodes + 1; }
  // True once the rows counted so far outgrow the budget.
  bool exceeded() const { return used_ > limit_; }
  // The node numbers and separators counted so far.
  std::uint64_t used() const { return used_; }

 private:
  static constexpr std::uint64_t kAllowance = std::uint64_t{1} << 20;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
};

}  // namespace velkran::io
