/*
 * Builds element blocks whose families start at zero and whose groups start empty, gives views of
 * single elements, and prints blocks for debugging.
 */
#include "mesh/element_block.h"

#include "mesh/ndarray_text.h"

namespace velkran::mesh {

ElementBlockBase ElementBlockBase::new_regular(ElementType t, ArrayU64 connectivity,
                                               std::optional<ArrayU64> families,
                                               std::optional<FieldMap> fields) {
  ConnectivityBase conn(std::move(connectivity));
  // Given families are converted to standard layout; without them there is one zero per
  // connectivity row.
  ArrayU64 fam = families ? families->to_standard() : ArrayU64(Shape{conn.len()});
  return ElementBlockBase{t, std::move(conn), fields ? std::move(*fields) : FieldMap{}, std::move(fam), ArcGroups{}};
}

ElementBlockBase ElementBlockBase::new_poly(ElementType t, ArrayU64 data, ArrayU64 offsets,
                                            std::optional<FieldMap> fields) {
  // The element count comes from the indirect index, so there is one family zero per offset.
  ConnectivityBase conn(IndirectIndex(std::move(data), std::move(offsets)));
  ArrayU64 fam(Shape{conn.len()});
  return ElementBlockBase{t, std::move(conn), fields ? std::move(*fields) : FieldMap{}, std::move(fam), ArcGroups{}};
}

Element ElementBlockBase::element(const Coords& coords, std::size_t i) const {
  // The connectivity lookup runs first, and the families are bounds-checked after it, because the
  // family array can be shorter than the connectivity.
  const auto nodes = connectivity.index(i);
  const auto fam = families.values();
  check_index(i, fam.size(), "families");
  return Element{coords, nodes, fam[i], &groups, i, cell_type};
}

void debug_fmt(DebugWriter& w, const ArcGroups& g) {
  TupleWriter(w, "ArcGroups").item([&] { debug_fmt(w, g.get()); }).finish();
}

void debug_fmt(DebugWriter& w, const ElementBlockBase& b) {
  RecordWriter(w, "ElementBlockBase")
      .field("cell_type", [&] { debug_fmt(w, b.cell_type); })
      .field("connectivity", [&] { debug_fmt(w, b.connectivity); })
      .field("fields", [&] { debug_fmt(w, b.fields); })
      .field("families", [&] { debug_fmt(w, b.families); })
      .field("groups", [&] { debug_fmt(w, b.groups); })
      .finish();
}

}  // namespace velkran::mesh
