#include "tools/neighbour_links.h"

#include <algorithm>

#include "mesh/stop.h"
#include "tools/key_groups.h"

namespace velkran::tools {

namespace {

// What a sub-entity occurrence is to the other elements listing its key, in the top bits of the
// first word of its record (the rest is the position of the key's first occurrence). The second
// word is the element of the other occurrence of a pair, or where the group of a shared key is
// listed: its size m, then its m elements, then its m positions.
constexpr unsigned kKindShift = 62;
constexpr std::uint64_t kAlone = 0, kFirstOfTwo = 1, kSecondOfTwo = 2, kShared = 3;
constexpr std::uint64_t kFirstMask = (std::uint64_t{1} << kKindShift) - 1;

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
  std::sort(candidates.begin(), candidates.end());
  links.clear();
  if (candidates.size() <= 16) {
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
  out.nodes.resize(n);
  mesh::parallel_for(n, [&](std::size_t u) { out.nodes[u] = walk.element(u); });
  const KeyGroups groups(walk.keys(), true);

  // Every occurrence learns, in its own record, its key's order and the other elements listing
  // the key. Groups of more than two list their elements aside, partition after partition.
  const std::size_t parts = groups.partitions();
  const auto shared_at = offsets_of(parts, [&](std::size_t p) {
    std::uint64_t words = 0;
    for (const auto m : groups.group_sizes(p)) {
      if (m > 2) words += 1 + 2 * m;
    }
    return words;
  });
  ScratchVector<std::uint64_t> shared(shared_at[parts]);
  ScratchVector<std::uint64_t> record(2 * walk.occurrences());
  mesh::parallel_for(
      parts,
      [&](std::size_t p) {
        std::uint64_t at = shared_at[p];
        groups.for_each_group(p, [&](std::span<const std::uint64_t> positions) {
          const std::uint64_t first = positions[0];
          const std::size_t m = positions.size();
          if (m == 1) {
            record[2 * first] = first | (kAlone << kKindShift);
            record[2 * first + 1] = 0;
          } else if (m == 2) {
            record[2 * first] = first | (kFirstOfTwo << kKindShift);
            record[2 * first + 1] = walk.unit_at(positions[1]);
            record[2 * positions[1]] = first | (kSecondOfTwo << kKindShift);
            record[2 * positions[1] + 1] = walk.unit_at(first);
          } else {
            if (m >= (std::uint64_t{1} << 32)) mesh::stop("too many elements share one sub-entity");
            shared[at] = m;
            for (std::size_t i = 0; i < m; ++i) {
              shared[at + 1 + i] = walk.unit_at(positions[i]);
              shared[at + 1 + m + i] = positions[i];
              record[2 * positions[i]] = first | (kShared << kKindShift);
              record[2 * positions[i] + 1] = at;
            }
            at += 1 + 2 * m;
          }
        });
      },
      1);

  // Every node gathers its candidates from its own occurrences; chunks of nodes keep their links
  // aside until the offsets are known.
  const std::size_t chunks = mesh::chunk_count(n, mesh::kMinChunk);
  std::vector<std::vector<std::uint64_t>> chunk_other(chunks), chunk_weight(chunks);
  ScratchVector<std::uint64_t> degree(n);
  const auto start = walk.start();
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t e) {
    std::vector<Candidate> candidates;
    std::vector<Link> links;
    for (std::size_t u = b; u < e; ++u) {
      candidates.clear();
      for (std::uint64_t pos = start[u]; pos < start[u + 1]; ++pos) {
        const std::uint64_t word = record[2 * pos];
        const std::uint64_t first = word & kFirstMask;
        switch (word >> kKindShift) {
          case kAlone:
            break;
          case kFirstOfTwo:
          case kSecondOfTwo:
            candidates.push_back(Candidate{first, 1, record[2 * pos + 1]});
            break;
          default: {
            const std::uint64_t* g = shared.data() + record[2 * pos + 1];
            const std::uint64_t m = g[0];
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
        chunk_other[c].push_back(l.other);
        if (weights) chunk_weight[c].push_back(l.weight_at);
      }
    }
  });
  ScratchVector<std::uint64_t>().swap(record);

  out.start = offsets_of(n, [&](std::size_t u) { return degree[u]; });
  out.neighbour.resize(out.start[n]);
  if (weights) out.weight_at.resize(out.start[n]);
  mesh::parallel_chunks(n, mesh::kMinChunk, [&](std::size_t c, std::size_t b, std::size_t) {
    std::copy(chunk_other[c].begin(), chunk_other[c].end(), out.neighbour.begin() + static_cast<std::ptrdiff_t>(out.start[b]));
    if (weights) std::copy(chunk_weight[c].begin(), chunk_weight[c].end(), out.weight_at.begin() + static_cast<std::ptrdiff_t>(out.start[b]));
  });
  return out;
}

}  // namespace velkran::tools
