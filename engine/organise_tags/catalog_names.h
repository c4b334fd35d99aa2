// The name tables the structure-tree census reads a catalog by, and the name-set tests
// the inspect job applies to a catalog and its Names dictionary.
#pragma once

#include <array>
#include <string_view>

#include "model/object.h"

namespace tarvik {

// Catalog keys of an untagged document that page organisation understands, in two
// halves: A (the document's presentation) and B (navigation, forms, actions).
inline constexpr std::array<std::string_view, 12> kCatalogTableA = {
    "Metadata",   "Lang", "ViewerPreferences", "PageLayout", "PageMode", "OutputIntents", "Version",
    "Extensions", "URI",  "NeedsRendering",    "Info",       "MarkInfo",
};
inline constexpr std::array<std::string_view, 12> kCatalogTableB = {
    "Type",  "Pages",    "Names", "Outlines", "PageLabels", "OpenAction",
    "Dests", "AcroForm", "AA",    "Threads",  "SpiderInfo", "JT",
};
// With table A, the catalog keys the census accepts in a tagged document.
inline constexpr std::array<std::string_view, 12> kCatalogTableC = {
    "Type",           "Pages",    "Names",   "Outlines", "PageLabels", "OpenAction",
    "StructTreeRoot", "MarkInfo", "Threads", "AcroForm", "AA",         "AF",
};
inline constexpr std::array<std::string_view, 5> kGroupingTypes = {"Document", "Sect", "Part", "Art", "Div"};
inline constexpr std::array<std::string_view, 7> kNamesKeys = {"AP",    "IDS",        "URLS",         "Pages",
                                                               "Dests", "JavaScript", "EmbeddedFiles"};

// Exact byte comparison with each entry, in order.
template <size_t N>
bool name_in_list(std::string_view name, const std::array<std::string_view, N>& list) {
  for (std::string_view entry : list)
    if (entry == name) return true;
  return false;
}

// Some key is in neither catalog table A nor B.
bool has_unknown_catalog_key(const Dict& catalog);
// Some key is not one of the seven Names keys.
bool has_unknown_name_tree(const Dict& names);

}  // namespace tarvik
