/*
 * Tests a catalog or Names dictionary for keys outside the fixed name tables; an empty dictionary
 * holds none, so both tests return false.
 */
#include "organise_tags/catalog_names.h"

namespace tarvik {

bool has_unknown_catalog_key(const Dict& catalog) {
  for (const DictEntry& entry : catalog)
    if (!name_in_list(entry.key, kCatalogTableA) && !name_in_list(entry.key, kCatalogTableB)) return true;
  return false;
}

bool has_unknown_name_tree(const Dict& names) {
  for (const DictEntry& entry : names)
    if (!name_in_list(entry.key, kNamesKeys)) return true;
  return false;
}

}  // namespace tarvik
