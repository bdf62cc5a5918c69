#include "tools/transfer/solver.h"

#include <Eigen/Dense>
#include <nanoflann.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "mesh/array_buffer.h"
#include "mesh/parallel.h"
#include "mesh/stop.h"
#include "tools/centroids.h"

namespace velkran::tools::transfer::solver {

using mesh::ArrayF64;
using mesh::ArrayU64;
using mesh::Dimension;
using mesh::stop;

ArrayF64 source_centroids(const mesh::UMeshView& mesh, std::optional<Dimension> dim) {
  const auto d = dim ? dim : mesh.topological_dimension();
  if (!d) stop("There are no source cells to take points from: the mesh has no block");
  const auto parts = centroids::centroids(mesh, *d);
  if (parts.empty()) stop("There are no source cells to take points from: no block of dimension " + mesh::debug_string(*d));
  if (parts.size() == 1) return parts.begin()->second;
  const std::size_t space = mesh.space_dimension();
  std::size_t rows = 0;
  for (const auto& [t, p] : parts) rows += p.dim(0);
  mesh::ArrayBuffer<double> flat;
  mesh::reserve_buffer(flat, rows * space);
  for (const auto& [t, p] : parts) {
    const auto v = p.values();
    flat.insert(flat.end(), v.begin(), v.end());
  }
  return ArrayF64(mesh::Shape{rows, space}, std::move(flat));
}

Neighbours solve_neighbours(const ArrayF64& source, const ArrayF64& target, std::uint64_t k,
                            std::optional<DistanceWeighting> weighting, double exponent) {
  if (source.ndim() != 2 || target.ndim() != 2) stop("coordinates should be contiguous");
  const std::size_t cols = source.dim(1);
  if (cols != target.dim(1)) {
    stop("Source and target coordinates should have the same number of columns, got source = " +
         std::to_string(cols) + " and target = " + std::to_string(target.dim(1)));
  }
  if (cols != 2 && cols != 3) {
    stop("Moving least-squares interpolation is only supported in 2D and 3D space, got " + std::to_string(cols) + "D");
  }
  const std::size_t n = target.dim(0);
  if (k != 0 && n > std::numeric_limits<std::size_t>::max() / 2 / sizeof(double) / k) {
    stop("The neighbour arrays of " + std::to_string(n) + " x " + std::to_string(k) + " entries are too large");
  }
  Neighbours out{ArrayU64(mesh::Shape{n, k}), ArrayF64(mesh::Shape{n, k}), std::vector<std::uint8_t>(n, 0)};
  if (cols == 2) {
    solve_points<2>(source, target, k, weighting, exponent, out);
  } else {
    solve_points<3>(source, target, k, weighting, exponent, out);
  }
  return out;
}

namespace {

// nanoflann's view of a row-major point array: all of its rows, or only the rows `kept` lists
// (tree point i is then row kept[i]).
template <int D>
struct PointCloud {
  const double* data;
  std::size_t n;
  const std::vector<std::uint32_t>* kept = nullptr;
  std::size_t kdtree_get_point_count() const { return n; }
  double kdtree_get_pt(std::size_t i, std::size_t axis) const {
    const std::size_t row = kept ? (*kept)[i] : i;
    return data[row * D + axis];
  }
  template <class Box>
  bool kdtree_get_bbox(Box&) const {
    return false;
  }
};

template <int D>
using KdTree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, PointCloud<D>, double, std::uint32_t>,
                                                   PointCloud<D>, D, std::uint32_t>;

// Weights v_j of n neighbours renormalised over their finite entries; all equal when that sum is
// not positive.
void fallback(std::span<const double> v, std::span<double> out) {
  double s = 0.0;
  for (double x : v) {
    if (std::isfinite(x)) s += x;
  }
  if (s > 0.0) {
    for (std::size_t j = 0; j < v.size(); ++j) out[j] = std::isfinite(v[j]) ? v[j] / s : 0.0;
  } else {
    for (std::size_t j = 0; j < v.size(); ++j) out[j] = 1.0 / static_cast<double>(v.size());
  }
}

// Each weight is taken relative to the nearest neighbour (column 0, at a positive distance:
// exact hits are settled before), (d_j / d_0)^-p from the squared distances. Normalised, these
// are the weights d_j^-p give, but each lies in [0, 1] with 1 for the nearest, so neither a
// large exponent nor a very small or very large mesh can overflow or underflow the whole row;
// a large exponent then tends to the nearest value, neighbours at the same distance sharing it.
void inverse_distance_weights(std::span<const double> d2, double exponent, std::span<double> out) {
  const double e = -0.5 * exponent;
  const double nearest = d2[0];
  double s = 0.0;
  for (std::size_t j = 0; j < d2.size(); ++j) {
    out[j] = std::pow(d2[j] / nearest, e);
    s += out[j];
  }
  // A NaN distance (a point with a NaN coordinate) or an infinite nearest one leaves no usable
  // ratio: weigh the neighbours equally instead of writing NaN.
  if (!(s > 0.0) || !std::isfinite(s)) {
    for (std::size_t j = 0; j < d2.size(); ++j) out[j] = 1.0 / static_cast<double>(d2.size());
    return;
  }
  for (std::size_t j = 0; j < d2.size(); ++j) out[j] /= s;
}

// The kernel at scaled squared distance q = d2 / h^2; `nearest` is the nearest neighbour's d2.
// Only the ratios of a row's kernel weights matter (they are normalised by the largest), so a
// positive inverse-distance exponent takes each weight relative to the nearest neighbour,
// (d2 / nearest)^(-p/2) in [0, 1]: q^(-p/2) itself overflows for the nearest neighbours first,
// and the fallback would then give them nothing. The other kernels, and inverse distance with a
// zero or negative exponent, stay within [0, 1] on q in [0, 1] as they are.
double kernel(const DistanceWeighting& dw, double d2, double hh, double nearest) {
  using K = DistanceWeighting::Kind;
  const double q = d2 / hh;
  switch (dw.kind) {
    case K::Constant: return 1.0;
    case K::InverseDistance: return std::pow(dw.exponent > 0.0 ? d2 / nearest : q, -dw.exponent / 2.0);
    case K::CompactSupport: return q < 1.0 ? std::pow(1.0 - q, dw.exponent) : 0.0;
    case K::Gaussian: return std::exp(-q);
  }
  return 1.0;
}

template <int D>
void moving_least_squares_weights(const DistanceWeighting& dw, const double* t, const double* src,
                                  std::span<const std::uint32_t> idx, std::span<const double> d2,
                                  std::span<double> f, std::span<double> out) {
  const std::size_t n = idx.size();
  double m = 0.0;
  for (double d : d2) {
    if (d > m) m = d;  // a NaN distance is passed over
  }
  const double h = std::sqrt(m);
  const double hh = h * h;
  bool finite = true;
  for (std::size_t j = 0; j < n; ++j) {
    f[j] = kernel(dw, d2[j], hh, d2[0]);
    finite = finite && std::isfinite(f[j]);
  }
  if (!finite) {
    fallback(f, out);
    return;
  }
  double fmax = 0.0;
  for (double x : f) {
    if (x > fmax) fmax = x;
  }
  if (fmax > 0.0) {
    for (double& x : f) x /= fmax;
  }
  using Vec = Eigen::Matrix<double, D + 1, 1>;
  using Mat = Eigen::Matrix<double, D + 1, D + 1>;
  const auto basis = [&](std::size_t j) {
    Vec p;
    p[0] = 1.0;
    const double* s = src + static_cast<std::size_t>(idx[j]) * D;
    for (int a = 0; a < D; ++a) p[a + 1] = (s[a] - t[a]) / h;
    return p;
  };
  Mat a = Mat::Zero();
  for (std::size_t j = 0; j < n; ++j) {
    const Vec p = basis(j);
    a += f[j] * (p * p.transpose());
  }
  const Eigen::JacobiSVD<Mat> svd(a, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Vec sigma = svd.singularValues();
  const Vec b = svd.matrixU().transpose().col(0);
  Vec y;
  int rank = 0;
  for (int i = 0; i < D + 1; ++i) {
    if (sigma[i] > 1e-12) {
      y[i] = b[i] / sigma[i];
      ++rank;
    } else {
      y[i] = 0.0;
    }
  }
  if (rank < D + 1) {
    fallback(f, out);
    return;
  }
  const Vec c = svd.matrixV() * y;
  for (std::size_t j = 0; j < n; ++j) {
    out[j] = f[j] * c.dot(basis(j));
    if (!std::isfinite(out[j])) {
      fallback(f, out);
      return;
    }
  }
}

}  // namespace

template <int D>
void solve_points(const ArrayF64& source, const ArrayF64& target, std::uint64_t k,
                  std::optional<DistanceWeighting> weighting, double exponent, Neighbours& out) {
  if (source.ndim() != 2 || source.dim(1) != static_cast<std::size_t>(D) || !source.is_standard_layout()) {
    stop("coordinates should be contiguous");
  }
  const std::size_t n_src = source.dim(0);
  if (n_src > std::numeric_limits<std::uint32_t>::max()) {
    stop("The neighbour search holds at most 4294967295 source points, got " + std::to_string(n_src));
  }
  const double* src = source.values().data();
  // A source point with a NaN or infinite coordinate is nobody's neighbour, and the tree's splits
  // cannot place it: built in, it would hide finite points from the search. The tree holds the
  // finite points only.
  std::vector<std::uint32_t> kept;
  const bool all_finite = std::all_of(src, src + n_src * D, [](double x) { return std::isfinite(x); });
  if (!all_finite) {
    for (std::size_t i = 0; i < n_src; ++i) {
      if (std::all_of(src + i * D, src + (i + 1) * D, [](double x) { return std::isfinite(x); })) {
        kept.push_back(static_cast<std::uint32_t>(i));
      }
    }
  }
  const std::size_t n_tree = all_finite ? n_src : kept.size();
  if (n_tree == 0) {  // no source point to find: every target is without neighbours
    std::fill(out.without_neighbours.begin(), out.without_neighbours.end(), std::uint8_t{1});
    return;
  }
  const PointCloud<D> cloud{src, n_tree, all_finite ? nullptr : &kept};
  KdTree<D> tree(D, cloud, nanoflann::KDTreeSingleIndexAdaptorParams(32));
  tree.buildIndex();

  const ArrayF64 tgt = target.to_standard();
  const std::size_t n = tgt.dim(0), tcols = tgt.dim(1);
  if (tcols < static_cast<std::size_t>(D)) stop("coordinates should be contiguous");
  const double* tdata = tgt.values().data();
  const std::size_t scratch = static_cast<std::size_t>(std::min<std::uint64_t>(k, n_tree));
  const auto idx_out = out.indices.values_mut();
  std::uint8_t* const without = out.without_neighbours.data();
  const auto w_out = out.weights.values_mut();
  // Targets are independent: each chunk works on its own rows with its own scratch lists.
  mesh::parallel_chunks(n, 1024, [&](std::size_t, std::size_t begin, std::size_t end) {
    std::vector<std::uint32_t> nb(scratch);
    std::vector<double> d2(scratch), f(scratch);
    for (std::size_t i = begin; i < end; ++i) {
      const double* t = tdata + i * tcols;
      // A NaN or infinite coordinate, or squared distances that overflow, leave no neighbour.
      const std::size_t found = scratch == 0 ? 0 : tree.knnSearch(t, scratch, nb.data(), d2.data());
      if (!all_finite) {
        for (std::size_t j = 0; j < found; ++j) nb[j] = kept[nb[j]];
      }
      std::uint64_t* irow = idx_out.data() + i * k;
      double* wrow = w_out.data() + i * k;
      for (std::size_t j = 0; j < found; ++j) irow[j] = nb[j];
      if (found == 0) {
        without[i] = 1;
        continue;
      }
      std::size_t hit = found;
      for (std::size_t j = 0; j < found && hit == found; ++j) {
        if (d2[j] == 0.0) hit = j;
      }
      if (hit != found) {
        wrow[hit] = 1.0;
        continue;
      }
      const std::span<double> row(wrow, found);
      if (!weighting) {
        inverse_distance_weights(std::span<const double>(d2.data(), found), exponent, row);
      } else {
        moving_least_squares_weights<D>(*weighting, t, src, std::span<const std::uint32_t>(nb.data(), found),
                                        std::span<const double>(d2.data(), found), std::span<double>(f.data(), found),
                                        row);
      }
    }
  });
}

template void solve_points<2>(const ArrayF64&, const ArrayF64&, std::uint64_t, std::optional<DistanceWeighting>,
                              double, Neighbours&);
template void solve_points<3>(const ArrayF64&, const ArrayF64&, std::uint64_t, std::optional<DistanceWeighting>,
                              double, Neighbours&);

}  // namespace velkran::tools::transfer::solver
