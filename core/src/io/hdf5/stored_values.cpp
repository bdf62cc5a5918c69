#include "io/hdf5/stored_values.h"

#include <algorithm>
#include <string>

#include "io/hdf5/chunk_index.h"
#include "io/hdf5/library.h"
#include "io/hdf5/object_name.h"
#include "io/hdf5/range_boxes.h"
#include "io/saturating.h"

namespace velkran::io::hdf5 {

namespace {

// The most dimensions at whose ends chunks are told apart; past them the bounds alone decide.
constexpr std::size_t kMaxEnds = 16;

// The places of a dataset's chunks: in each dimension, the chunks along it and the positions of
// the dataset that the last of them holds (all of a chunk's positions but at the end).
struct ChunkPlaces {
  std::vector<std::uint64_t> along, last;
  std::uint64_t all = 1;
  // The dimensions whose last chunk holds fewer positions than the others.
  std::vector<std::size_t> ends;
  // The places whose chunk lies at the end of none of those dimensions.
  std::uint64_t inner = 1;
};

ChunkPlaces places_of(const Storage& s) {
  ChunkPlaces p;
  for (std::size_t k = 0; k < s.chunk.size(); ++k) {
    const std::uint64_t along = s.extent[k] == 0 ? 0 : (s.extent[k] - 1) / s.chunk[k] + 1;
    p.along.push_back(along);
    p.last.push_back(along == 0 ? 0 : s.extent[k] - (along - 1) * s.chunk[k]);
    p.all = saturating_mul(p.all, along);
    const bool end = along >= 2 && p.last[k] < s.chunk[k];
    if (end) p.ends.push_back(k);
    p.inner = saturating_mul(p.inner, end ? along - 1 : along);
  }
  return p;
}

// The places at the ends of the dimensions `ends[j]` whose bit j of `at_end` is set, and of no
// other: how many there are, and the values a chunk holds there.
struct PlaceKind {
  std::uint64_t places = 1, values = 1;
};

PlaceKind kind_of(const Storage& s, const ChunkPlaces& p, std::uint64_t at_end) {
  PlaceKind kind;
  std::size_t j = 0;
  for (std::size_t k = 0; k < s.chunk.size(); ++k) {
    const bool end = j < p.ends.size() && p.ends[j] == k;
    const bool here = end && (at_end >> j & 1) != 0;
    if (end) ++j;
    kind.places = saturating_mul(kind.places, here ? 1 : end ? p.along[k] - 1 : p.along[k]);
    // A dimension of one chunk holds what the dataset holds along it.
    kind.values = saturating_mul(kind.values, here || p.along[k] == 1 ? p.last[k] : s.chunk[k]);
  }
  return kind;
}

// The values that `chunks` chunks hold at most and at least, wherever they lie.
struct Bounds {
  std::uint64_t most = 0, least = 0;
};

Bounds bounds_of(const Storage& s, const ChunkPlaces& p, std::uint64_t chunks) {
  const PlaceKind whole = kind_of(s, p, 0);
  if (p.ends.size() > kMaxEnds) {
    // Every chunk at an end holds at least what a chunk at the end of every such dimension holds.
    const PlaceKind corner = kind_of(s, p, ~std::uint64_t{0});
    const std::uint64_t at_ends = std::min(chunks, p.all - p.inner);
    return {saturating_mul(chunks, whole.values),
            saturating_add(saturating_mul(chunks - at_ends, whole.values), saturating_mul(at_ends, corner.values))};
  }
  std::vector<PlaceKind> kinds;
  for (std::uint64_t at_end = 0; at_end < (std::uint64_t{1} << p.ends.size()); ++at_end) {
    kinds.push_back(kind_of(s, p, at_end));
  }
  std::sort(kinds.begin(), kinds.end(), [](const PlaceKind& a, const PlaceKind& b) { return a.values < b.values; });
  const auto fill = [&](auto first, auto last) {
    std::uint64_t left = chunks, values = 0;
    for (auto it = first; it != last && left > 0; ++it) {
      const std::uint64_t here = std::min(left, it->places);
      values = saturating_add(values, saturating_mul(here, it->values));
      left -= here;
    }
    return values;
  };
  return {fill(kinds.rbegin(), kinds.rend()), fill(kinds.begin(), kinds.end())};
}

// The values the listed chunks hold: each chunk at an end of the dataset, looked up, with what it
// holds there; every other listed chunk lies inside and holds a whole chunk.
std::uint64_t values_held(hid_t dataset, const Storage& s, const ChunkPlaces& p, std::uint64_t chunks) {
  const std::size_t rank = s.chunk.size();
  std::uint64_t at_ends = 0, values = 0;
  std::vector<hsize_t> at(rank);
  for (std::uint64_t at_end = 1; at_end < (std::uint64_t{1} << p.ends.size()); ++at_end) {
    const PlaceKind kind = kind_of(s, p, at_end);
    // Each place of this kind: the last chunk along its end dimensions, any other along the rest.
    std::vector<hsize_t> first(rank, 0), count(p.along.begin(), p.along.end());
    for (std::size_t j = 0; j < p.ends.size(); ++j) {
      const std::size_t k = p.ends[j];
      if ((at_end >> j & 1) != 0) {
        first[k] = p.along[k] - 1;
        count[k] = 1;
      } else {
        count[k] = p.along[k] - 1;
      }
    }
    for_each_index(count, rank, [&](const std::vector<hsize_t>& index) {
      for (std::size_t k = 0; k < rank; ++k) at[k] = (first[k] + index[k]) * s.chunk[k];
      if (stored_chunk_bytes(dataset, at.data())) {
        ++at_ends;
        values = saturating_add(values, kind.values);
      }
    });
  }
  return saturating_add(values, saturating_mul(chunks - std::min(chunks, at_ends), kind_of(s, p, 0).values));
}

// What the storage of `dataset` holds, counted once: kept in `s` and in the file's `reads`.
StoredCount& stored_count(hid_t dataset, Storage& s, FileReads* reads) {
  if (s.stored) return *s.stored;
  H5O_info_t object{};
  if (reads) {
    call([&] { return H5Oget_info2(dataset, &object, H5O_INFO_BASIC); });
    if ((s.stored = reads->stored(object.addr))) return *s.stored;
  }
  s.stored = std::make_shared<StoredCount>();
  s.stored->chunks = listed_chunks(dataset);
  if (reads) reads->keep(object.addr, s.stored);
  return *s.stored;
}

}  // namespace

void require_stored(hid_t dataset, Storage& s, std::uint64_t taken, FileReads* reads) {
  const std::uint64_t values = std::min(taken, s.count);
  const auto enough = [&](std::uint64_t stored) {
    return values <= stored || saturating_mul(values - stored, s.stored_size) <= kUnstoredBytes;
  };
  if (enough(0)) return;
  const auto refuse = [&](const std::string& holds) {
    fail_malformed("dataset " + object_name(dataset) + " declares " + std::to_string(s.count) + " values, but " + holds +
                   (values == s.count ? "" : " of the " + std::to_string(values) + " read"));
  };
  if (s.chunk_bytes == 0) {
    const std::uint64_t stored = H5Dget_storage_size(dataset) / s.stored_size;
    if (!enough(stored)) refuse("its storage holds " + std::to_string(stored));
    return;
  }
  StoredCount& count = stored_count(dataset, s, reads);
  const std::uint64_t chunks = count.chunks;
  const std::string listed = "its " + std::to_string(chunks) + (chunks == 1 ? " stored chunk" : " stored chunks");
  const std::string hold = chunks == 1 ? " holds " : " hold ";
  if (count.values) {
    if (!enough(*count.values)) refuse(listed + hold + std::to_string(*count.values));
    return;
  }
  const ChunkPlaces places = places_of(s);
  if (chunks > places.all) {
    fail_malformed("dataset " + object_name(dataset) + " lists " + std::to_string(chunks) +
                   " stored chunks, more than the " + std::to_string(places.all) + " places of its chunks");
  }
  const Bounds bounds = bounds_of(s, places, chunks);
  if (!enough(bounds.most)) refuse(listed + hold + "at most " + std::to_string(bounds.most));
  if (enough(bounds.least)) return;
  // Where the chunks at the ends lie decides, unless there are too many of them to look up: more
  // places at the ends than listed chunks, past the allowance. A read of every value never gets
  // here then (the places left unstored, each holding a value at least, hold more than the
  // allowance, so even the richest places are too few), and a read of its first values is let
  // through.
  const std::uint64_t at_ends = places.all - places.inner;
  if (places.ends.size() > kMaxEnds || at_ends - std::min(at_ends, chunks) > kUnstoredBytes / s.stored_size) return;
  count.values = values_held(dataset, s, places, chunks);
  if (!enough(*count.values)) refuse(listed + hold + std::to_string(*count.values));
}

}  // namespace velkran::io::hdf5
