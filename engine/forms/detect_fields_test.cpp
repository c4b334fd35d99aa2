/*
 * Drives the field proposer directly with hand-made text lines, then through the whole job on a
 * small PDF. Lines go in through page_of, which puts them on a 612 by 792 page, and each proposal
 * comes back as one string from summary, so a case can be compared as a whole. The name tests call
 * the naming function with a shared set of used names. The last test checks what the job reports
 * and what it refuses.
 */
#include "forms/detect_fields.h"

#include <gtest/gtest.h>

#include "forms/forms_test_util.h"

namespace tarvik {
namespace {

PageTextLines page_of(std::vector<TextLineBox> lines, uint64_t page = 1) { return {std::move(lines), page, 612, 792}; }

std::string summary(const JsonValue& p) {
  return p.get("name").as_string() + "|" + p.get("label").as_string() + "|" + p.get("type").as_string() + "|" +
         p.get("rect").serialize() + "|" + p.get("defaultValue").serialize();
}

// Check boxes get a 16 by 16 square that starts 2 below the line's y: y 700 gives 698 to 714. A
// colon label ending at x 380 gets a field 8 further on, 388 to 568. When the label ends at 580
// the field no longer fits there, so it is placed from 462 to 576, over the label and 36 short of
// the page edge.
TEST(DetectFormFields, Patterns) {
  struct Case {
    TextLineBox line;
    const char* expected;  // "" for no proposal
  } cases[] = {
      {{"( ) I agree", 72, 700, 100, 12}, R"(i_agree|I agree|checkbox|[72,698,88,714]|false)"},
      {{"[ ]  Option one ", 72, 300, 100, 12}, R"(option_one|Option one|checkbox|[72,298,88,314]|false)"},
      {{"\xe2\x98\x90", 72, 300, 100, 12}, ""},
      {{"( )", 72, 300, 100, 12}, ""},
      {{"[x] Done", 72, 300, 100, 12}, ""},
      {{"Name: ________", 72, 100, 200, 12}, R"(name|Name|text|[158,98,278,118]|"")"},
      {{"Full_Name____", 72, 100, 200, 12}, ""},
      {{"Date of birth:", 300, 100, 80, 12}, R"(date_of_birth|Date of birth|text|[388,98,568,118]|"")"},
      {{"Date of birth:", 500, 100, 80, 12}, R"(date_of_birth|Date of birth|text|[462,98,576,118]|"")"},
      {{"Caf\xc3\xa9:", 72, 100, 80, 12}, ""},
      {{"No:", 72, 100, 80, 12}, ""},
      {{"*** ___", 72, 100, 80, 12}, R"(page_1_field|***|text|[105,98,225,118]|"")"},
      {{"Email:", 0, 0, 0, 0}, R"(email|Email|text|[92,98,272,120]|"")"},
  };
  for (const Case& c : cases) {
    auto got = run_detect_form_fields({page_of({c.line})});
    if (!*c.expected) {
      EXPECT_TRUE(got.empty()) << c.line.text << " " << (got.empty() ? "" : got[0].serialize());
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << c.line.text;
    EXPECT_EQ(summary(got[0]), c.expected) << c.line.text;
  }
}

TEST(DetectFormFields, UniqueNames) {
  // The set carries over from call to call, so the order of the calls below matters.
  std::set<std::string> used;
  EXPECT_EQ(unique_field_name(used, "Name", 1), "name");
  EXPECT_EQ(unique_field_name(used, "name!", 2), "name_2");
  // The suffix counts uses of the name and is not the page: both this call and the one before pass
  // page 2.
  EXPECT_EQ(unique_field_name(used, "NAME", 2), "name_3");
  EXPECT_EQ(unique_field_name(used, "**", 4), "page_4_field");
  EXPECT_EQ(unique_field_name(used, std::string(45, 'a'), 1), std::string(40, 'a'));
  // Cutting at 40 characters would leave an underscore at the end, which is dropped too, so 39
  // remain.
  EXPECT_EQ(unique_field_name(used, std::string(39, 'b') + " c", 1), std::string(39, 'b'));
  // The literal is split because a hex escape takes in every hex digit that follows, and the e of
  // elvin is one.
  EXPECT_EQ(unique_field_name(used,
                              "\xe2\x84\xaa"
                              "elvin \xc4\xb0 x",
                              1),
            "kelvin_i_x");
  // Names stay unique across pages, not just within one.
  auto two = run_detect_form_fields({page_of({{"Name:", 72, 100, 40, 12}}), page_of({{"Name:", 72, 100, 40, 12}}, 2)});
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].get("name").as_string(), "name_2");
  EXPECT_EQ(two[1].get("page").serialize(), "2");
}

TEST(DetectFormFields, JobDropsProposalsOverWidgetsAndRefuses) {
  auto objects = forms_test::one_page("10 0 R", {{10, "<< /Subtype /Widget /FT /Tx /T (a) /Rect [10 20 110 40] >>"}});
  auto r = forms_test::run("detectFormFields", testing::pdf_from(objects), R"({"pages":[1]})");
  ASSERT_TRUE(r.ok()) << testing::describe_error(r.error());
  EXPECT_EQ(r.value().report.get("fields").size(), 1u);
  EXPECT_TRUE(r.value().report.contains("contentTrust"));
  // The document has one page, so page 2 is refused.
  auto bad = forms_test::run("detectFormFields", testing::pdf_from(objects), R"({"pages":[2]})");
  EXPECT_FALSE(bad.ok());
  auto unknown = forms_test::run("detectFormFields", testing::pdf_from(objects), R"({"colour":1})");
  EXPECT_FALSE(unknown.ok());
  // Object 2 now carries an XFA entry, which stops the job even without options.
  objects[2] = "<< /XFA (x) >>";
  auto xfa = forms_test::run("detectFormFields", testing::pdf_from(objects));
  ASSERT_FALSE(xfa.ok());
  EXPECT_EQ(testing::describe_error(xfa.error()),
            R"(UNSUPPORTED XFA forms are not supported in Zurez Ovazu. {"job":"detectFormFields"})");
}

}  // namespace
}  // namespace tarvik
