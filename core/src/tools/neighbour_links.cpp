#include "tools/neighbour_links.h"

#include <algorithm>

#include "mesh/stop.h"
#include "tools/key_groups.h"
#include "tools/parallel_arrays.h"

namespace velkran::tools {

namespace {

// What a sub-entity occurrence is to the other elements listing its key, in the top bits of its
// record: alone; one of a pair, the rest of the record being the other occurrence's position; or
// one of more, the rest being where the key's group is listed: its size m, then its m elements,
// then its m positions.
constexpr unsigned kKindShift = 62;
constexpr std::uint64_t kAlone = 0, kPair = 1, kShared = 2;
constexpr std::uint64_t kValueMask = (std::uint64_t{1} << kKindShift) - 1;

struct Candidate {
  std::uint64_t first;  // position of the first occurrence of the key: the key's order
  std::uint64_t pair;   // i << 32 | j, the places of the two elements in the key's list
  std::uint64_t other;  // the neighbour
  bool operator<(const Candidate& o) const { return first != o.first ? first < o.first : pair < o.pair; }
};

struct Link {
  std::uint64_t other;
  std::uint64_t weight_at;
};

// The links of one node from its candidates: neighbours in order of their first candidate, each
// weighted by its last one.
void links_of(std::vector<Candidate>& candidates, std::vector<Link>& links) {
  links.clear();
  if (candidates.size() <= 16) {
    // A handful of candidates (faces or edges as links): insertion sort and a linear search.
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      const Candidate c = candidates[i];
      std::size_t j = i;
      for (; j > 0 && c < candidates[j - 1]; --j) candidates[j] = candidates[j - 1];
      candidates[j] = c;
    }
    for (const Candidate& c : candidates) {
      auto it = std::find_if(links.begin(), links.end(), [&](const Link& l) { return l.other == c.other; });
      if (it == links.end()) {
        links.push_back(Link{c.other, c.first});
      } else {
        it->weight_at = c.first;
      }
    }
    return;
  }
  // Many candidates (elements sharing highly shared sub-entities): sort by neighbour instead.
  std::sort(candidates.begin(), candidates.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> by_other(candidates.size());
  for (std::size_t k = 0; k < candidates.size(); ++k) by_other[k] = {candidates[k].other, k};
  std::sort(by_other.begin(), by_other.end());
  std::vector<std::pair<std::uint64_t, Link>> firsts;
  for (std::size_t a = 0; a < by_other.size();) {
    std::size_t b = a;
    while (b < by_other.size() && by_other[b].first == by_other[a].first) ++b;
    firsts.push_back({by_other[a].second, Link{by_other[a].first, candidates[by_other[b - 1].second].first}});
    a = b;
  }
  std::sort(firsts.begin(), firsts.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& f : firsts) links.push_back(f.second);
}

}  // namespace

NeighbourLinks neighbour_links(const SubentityWalk& walk, bool weights) {
  NeighbourLinks out;
  const std::size_t n = walk.elements();
  const KeyGroups groups(walk.keys(), KeyGroups::Keep::groups);

  // Every occurrence learns, in its own record, its key's order and the other elements listing
  // the key. Groups of more than two list their elements aside, partition after partition.
  const std::size_t parts = groups.partitions();
  const auto shared_words = mesh::parallel_map<std::uint64_t>(
      parts,
      [&](std::size_t p) {
        std::uint64_t words = 0;
        for (const auto m : groups.group_sizes(p)) {
          if (m > 2) words += 1 + 2 * m;
        }
        return words;
      },
      1);
  std::vector<std::uint64_t> shared_at(parts + 1, 0);
  for (std::size_t p = 0; p < parts; ++p) shared_at[p + 1] = shared_at[p] + shared_words[p];
  ScratchVector<std::uint64_t> shared(shared_at[parts]);
  ScratchVector<std::uint64_t> record(walk.occurrences());
  mesh::parallel_for(
      parts,
      [&](std::size_t p) {
        std::uint64_t at = shared_at[p];
        groups.for_each_group(p, [&](std::span<const std::uint64_t> positions) {
          const std::size_t m = positions.size();
          if (m == 1) {
            record[positions[0]] = kAlone << kKindShift;
          } else if (m == 2) {
            record[positions[0]] = positions[1] | (kPair << kKindShift);
            record[positions[1]] = positions[0] | (kPair << kKindShift);
          } else {
            if (m >= (std::uint64_t{1} << 32)) mesh::stop("too many elements share one sub-entity");
            shared[at] = m;
            for (std::size_t i = 0; i < m; ++i) {
              shared[at + 1 + i] = walk.unit_at(positions[i]);
              shared[at + 1 + m + i] = positions[i];
              record[positions[i]] = at | (kShared << kKindShift);
            }
            at += 1 + 2 * m;
          }
        });
      },
      1);

  // Every node gathers its candidates from its own occurrences. Chunks of nodes keep their links
  // aside, each in room for as many links as it has candidates, until the offsets are known.
  const std::size_t chunks = mesh::chunk_count(n, mesh::kMinChunk);
  const auto start = walk.start();
  std::vector<std::uint64_t> chunk_at(chunks + 1, 0);
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    std::uint64_t candidates = 0;
    for (std::uint64_t pos = start[b]; pos < start[e]; ++pos) {
      const std::uint64_t word = record[pos];
      const std::uint64_t kind = word >> kKindShift;
      if (kind == kPair) ++candidates;
      if (kind == kShared) candidates += shared[word & kValueMask] - 1;
    }
    chunk_at[c + 1] = candidates;
  });
  for (std::size_t c = 0; c < chunks; ++c) chunk_at[c + 1] += chunk_at[c];
  ScratchVector<std::uint64_t> chunk_other(chunk_at[chunks]), chunk_weight(weights ? chunk_at[chunks] : 0);
  ScratchVector<std::uint64_t> degree(n);
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    std::vector<Candidate> candidates;
    std::vector<Link> links;
    std::uint64_t at = chunk_at[c];
    for (std::size_t u = b; u < e; ++u) {
      candidates.clear();
      for (std::uint64_t pos = start[u]; pos < start[u + 1]; ++pos) {
        const std::uint64_t word = record[pos];
        const std::uint64_t value = word & kValueMask;
        switch (word >> kKindShift) {
          case kAlone:
            break;
          case kPair:
            candidates.push_back(Candidate{std::min(pos, value), 1, walk.unit_at(value)});
            break;
          default: {
            const std::uint64_t* g = shared.data() + value;
            const std::uint64_t m = g[0];
            const std::uint64_t first = g[1 + m];
            const std::uint64_t i = static_cast<std::uint64_t>(std::lower_bound(g + 1 + m, g + 1 + 2 * m, pos) - (g + 1 + m));
            for (std::uint64_t j = 0; j < m; ++j) {
              if (j == i) continue;
              const std::uint64_t pair = j < i ? (j << 32) | i : (i << 32) | j;
              candidates.push_back(Candidate{first, pair, g[1 + j]});
            }
          }
        }
      }
      links_of(candidates, links);
      degree[u] = links.size();
      for (const Link& l : links) {
        chunk_other[at] = l.other;
        if (weights) chunk_weight[at] = l.weight_at;
        ++at;
      }
    }
  });
  ScratchVector<std::uint64_t>().swap(record);

  out.start = offsets_of(n, [&](std::size_t u) { return degree[u]; });
  out.neighbour.resize(out.start[n]);
  if (weights) out.weight_at.resize(out.start[n]);
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    const auto from = static_cast<std::ptrdiff_t>(chunk_at[c]), count = static_cast<std::ptrdiff_t>(out.start[e] - out.start[b]);
    std::copy_n(chunk_other.begin() + from, count, out.neighbour.begin() + static_cast<std::ptrdiff_t>(out.start[b]));
    if (weights) std::copy_n(chunk_weight.begin() + from, count, out.weight_at.begin() + static_cast<std::ptrdiff_t>(out.start[b]));
  });
  return out;
}

}  // namespace velkran::tools
