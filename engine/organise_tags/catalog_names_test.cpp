/*
 * Checks the two unknown-key tests against small dictionaries built from key names alone.
 */
#include "organise_tags/catalog_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvik {
namespace {

// The values are all null, which is enough because the tests under check read only the keys.
Dict keys(const std::vector<std::string>& names) {
  Dict d;
  for (const std::string& n : names) d.push_back(DictEntry{n, PDFObject::null()});
  return d;
}

TEST(CatalogNames, UnknownKeys) {
  // StructTreeRoot stands only in table C, which this test does not consult, so a tagged catalog
  // counts as having an unknown key.
  EXPECT_TRUE(has_unknown_catalog_key(keys({"Type", "Pages", "StructTreeRoot"})));
  EXPECT_FALSE(has_unknown_catalog_key(keys({"Type", "Pages", "Dests", "JT"})));
  EXPECT_FALSE(has_unknown_catalog_key(keys({"Metadata", "Info", "MarkInfo", "SpiderInfo"})));
  EXPECT_TRUE(has_unknown_catalog_key(keys({"Type", "QuenlowPrivate"})));
  EXPECT_TRUE(has_unknown_catalog_key(keys({"type"})));  // exact bytes
  EXPECT_FALSE(has_unknown_catalog_key(keys({})));

  EXPECT_FALSE(has_unknown_name_tree(keys({"Dests", "EmbeddedFiles"})));
  EXPECT_TRUE(has_unknown_name_tree(keys({"Dests", "Templates"})));
  EXPECT_TRUE(has_unknown_name_tree(keys({"Renditions"})));
  EXPECT_FALSE(has_unknown_name_tree(keys({})));
  EXPECT_FALSE(has_unknown_name_tree(keys({"AP", "IDS", "URLS", "Pages", "JavaScript"})));
}

}  // namespace
}  // namespace tarvik
