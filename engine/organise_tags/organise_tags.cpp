#include "organise_tags/organise_tags.h"

namespace tarvik {

StructureCensus census_structure_tree(const PDFDocument&) { return StructureCensus{}; }

StructureModel model_structure_tree(const PDFDocument&, const StructureCensus&) { return StructureModel{}; }

}  // namespace tarvik
