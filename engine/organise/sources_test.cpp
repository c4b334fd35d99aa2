/*
 * Pins down which PDFs page management refuses, with which exact sentence, and how opening a
 * source reports passwords and damage. Small object maps written in PDF syntax become a document
 * or file bytes, go through check_page_management or open_organise_source, and the outcome is
 * compared as one whole string. A changed word, error code or detail in the checked code therefore
 * fails here. The tests share only constants and builders, so they do not depend on one another.
 */
#include "organise/sources.h"

#include <gtest/gtest.h>

#include "crypto/security.h"
#include "parser/load.h"
#include "testing/objects.h"
#include "testing/testing.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

using testing::document_from;
using testing::pdf_from;

const std::string S1 = "This PDF contains document features that page management cannot preserve yet.";
const std::string S2 = "Digitally signed PDFs cannot be reorganised without invalidating their signatures.";
const std::string S3 = "This PDF has an unsupported form structure.";
const std::string S4 = "This PDF contains interactive page features that page management cannot preserve yet.";
const std::string XFA = "XFA forms are not supported by page management yet.";

// Objects 1 to 3 are the catalog, the page tree and its single page, so extra objects passed in
// `more` normally start at 5. The two strings are pasted inside the catalog and page dictionaries
// and must be complete key and value pairs.
std::map<uint32_t, std::string> one_page(const std::string& catalog_extra, const std::string& page_extra = "",
                                         std::map<uint32_t, std::string> more = {}) {
  std::map<uint32_t, std::string> objects = {
      {1, "<< /Type /Catalog /Pages 2 0 R " + catalog_extra + " >>"},
      {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
      {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] " + page_extra + " >>"},
  };
  // Plain assignment, so an entry numbered 1 to 3 would replace the base object instead of being
  // ignored.
  for (auto& [n, body] : more) objects[n] = body;
  return objects;
}

// The size of 1000 bytes is far below the size limit, so only the document's content can decide
// the result. "none" stands for a missing refusal, which lets passing and refused cases share one
// table.
std::string refusal(const std::map<uint32_t, std::string>& objects) {
  PageManagementCheck check = check_page_management(document_from(objects), 1000);
  return check.refusal.value_or("none");
}

// A chain of fields `depth` levels below a top-level field 10.
std::map<uint32_t, std::string> field_chain(uint32_t depth) {
  // A depth of 2 gives 10 -> 11 -> 12, where 12 is the leaf. The loop bound is inclusive, so there
  // is one object more than `depth`.
  std::map<uint32_t, std::string> objects;
  for (uint32_t i = 0; i <= depth; ++i)
    objects[10 + i] = i < depth ? "<< /T (f) /Kids [" + std::to_string(11 + i) + " 0 R] >>" : "<< /T (leaf) >>";
  return objects;
}

// OpenAction chains: `count` actions linked by single Next entries.
std::map<uint32_t, std::string> action_chain(uint32_t count) {
  // A count of 3 gives 20 -> 21 -> 22. The last action has no Next, so no reference points at an
  // object that is not there.
  std::map<uint32_t, std::string> objects;
  for (uint32_t i = 0; i < count; ++i)
    objects[20 + i] =
        "<< /S /JavaScript /JS (x)" + (i + 1 < count ? " /Next " + std::to_string(21 + i) + " 0 R" : "") + " >>";
  return objects;
}

// Nine actions deep, each level a Next array of 64 references to the next one.
std::map<uint32_t, std::string> shared_chain(const std::string& leaf) {
  // Objects 40 to 47 each fan out 64 times and 48 is the leaf, so a path visits nine actions, but
  // there are 64^8, or 2^48, different paths. A walk that followed every path afresh would not
  // finish in practice; the check has to recognise actions it has already measured, without losing
  // the depth.
  std::map<uint32_t, std::string> objects;
  for (uint32_t level = 0; level < 8; ++level) {
    std::string next;
    for (int i = 0; i < 64; ++i) next += std::to_string(41 + level) + " 0 R ";
    objects[40 + level] = "<< /S /JavaScript /JS (x) /Next [" + next + "] >>";
  }
  objects[48] = leaf;
  return objects;
}

// Several rows come in pairs that fix a boundary: field_chain(64) passes and field_chain(65) gives
// S3, action_chain(9) passes and action_chain(10) gives S1. The row where field 6 lists itself and
// field 8 lists 6 again requires the field walk to end on a cycle. The shared_chain rows combine
// the action limit with sharing: a Next on the leaf makes the tenth action.
TEST(PageManagementCheck, Refusals) {
  struct Case {
    std::map<uint32_t, std::string> objects;
    std::string expected;
    const char* note;
  } cases[] = {
      {one_page(""), "none", "plain"},
      {one_page("/Perms << /DocMDP 5 0 R >>", "", {{5, "<< >>"}}), S2, "certified"},
      {one_page("/Perms 5 0 R", "", {{5, "null"}}), "none", "Perms resolving to null is absent"},
      {one_page("/AcroForm 5", ""), S3, "AcroForm not a dictionary"},
      {one_page("/AcroForm << /XFA 5 0 R /Fields [] >>", "", {{5, "[]"}}), XFA, "XFA, no fields"},
      {one_page("/AcroForm << /XFA [] /Fields 6 >>"), XFA, "XFA, Fields not an array"},
      {one_page("/AcroForm << /XFA [] /Fields [6 0 R] >>", "", {{6, "<< /T (a) >>"}}), "none", "XFA beside fields"},
      {one_page("/NeedsRendering true /AcroForm << /XFA [] /Fields [6 0 R] >>", "", {{6, "<< /T (a) >>"}}), XFA,
       "XFA that needs rendering"},
      {one_page("/AcroForm << /Fields 6 >>"), S3, "Fields not an array"},
      {one_page("/AcroForm << /Fields [6 0 R] >>", "", {{6, "<< /FT /Sig /V 7 0 R >>"}, {7, "<< >>"}}), S2,
       "a signed signature field"},
      {one_page("/AcroForm << /Fields [6 0 R] >>", "", {{6, "<< /FT /Sig >>"}}), "none", "an empty signature field"},
      {one_page("/AcroForm << /Fields [6 0 R] >>", "", {{6, "<< /FT /Sig /Kids [8 0 R] >>"}, {8, "<< /V (x) >>"}}), S2,
       "the type is inherited"},
      {one_page("/AcroForm << /Fields [6 0 R] >>", "", {{6, "<< /Kids [6 0 R 8 0 R] >>"}, {8, "<< /Kids [6 0 R] >>"}}),
       "none", "kids that point back"},
      {one_page("/AcroForm << /Fields [10 0 R] >>", "", field_chain(64)), "none", "depth 64"},
      {one_page("/AcroForm << /Fields [10 0 R] >>", "", field_chain(65)), S3, "depth 65"},
      {one_page("/OCProperties << /OCGs [] >>"), "Layered PDFs are not supported by page management yet.", "layers"},
      {one_page("/Foo 1"), S1, "an unknown catalog key"},
      {one_page("/Collection << >>"), S1, "a portfolio"},
      {one_page("/PieceInfo << >>"), S1, "PieceInfo"},
      {one_page("/AA << /WC << /S /JavaScript /JS (x) >> /DP << /S /URI /URI (u) >> >>"), "none", "document actions"},
      {one_page("/AA << >>"), "none", "empty document actions"},
      {one_page("/AA << /XX << /S /URI >> >>"), S1, "an unknown trigger"},
      {one_page("/AA << /WC << /S /Launch >> >>"), S1, "a Launch action"},
      {one_page("/AA 5"), S1, "AA not a dictionary"},
      {one_page("/OpenAction []"), S1, "an empty destination"},
      {one_page("/OpenAction [3 0 R /Fit]"), "none", "an explicit destination"},
      {one_page("/OpenAction 20 0 R", "", action_chain(9)), "none", "nine actions"},
      {one_page("/OpenAction 20 0 R", "", action_chain(10)), S1, "ten actions"},
      {one_page("/OpenAction << /S /GoTo /D [3 0 R /Fit] /Next [] >>"), "none", "an empty Next array"},
      {one_page("/OpenAction << /S /URI /URI (u) /Next 5 >>"), S1, "a Next that is no action"},
      {one_page("/OpenAction 40 0 R", "", shared_chain("<< /S /JavaScript /JS (leaf) >>")), "none",
       "a shared chain nine deep"},
      {one_page("/OpenAction 40 0 R", "", shared_chain("<< /S /JavaScript /JS (leaf) /Next << /S /URI >> >>")), S1,
       "a shared chain ten deep"},
      {one_page("/Names << /Dests << >> /EmbeddedFiles << >> >>"), "none", "allowed name trees"},
      {one_page("/Names << /Templates << >> >>"), S1, "an unknown name tree"},
      {one_page("/Names 5"), S1, "Names not a dictionary"},
      {one_page("/DSS << >>"), S1, "DSS, untagged"},
      {one_page("/DSS << >> /StructTreeRoot << /Type /StructTreeRoot >>"), "none", "DSS, tagged"},
      {one_page("/Threads []"), "none", "no threads"},
      {one_page("/Threads [5 0 R]", "", {{5, "<< >>"}}), S1, "article threads"},
      {one_page("/SpiderInfo << /V 1 >>"), S1, "web capture without its names"},
      {one_page("/SpiderInfo << /V 1 >> /Names << /IDS << >> >>"), "none", "web capture with IDS"},
      {one_page("/SpiderInfo 5 /Names << /URLS << >> >>"), S1, "SpiderInfo not a dictionary"},
      {one_page("", "/AA << /O << /S /URI >> >>"), S4, "page actions"},
      {one_page("", "/PieceInfo << >>"), S4, "page PieceInfo"},
      {one_page("", "/Annots << >>"), S4, "Annots not an array"},
      {one_page("", "/Annots [5]"), S4, "an annotation that is no dictionary"},
      {one_page("", "/Annots [<< /Subtype /Link /A << /S /GoToR /F (x.pdf) >> >>]"), S4, "GoToR"},
      {one_page("", "/Annots [<< /Subtype /Link /A << /S /Named /N /NextPage >> >>]"), "none", "Named NextPage"},
      {one_page("", "/Annots [<< /Subtype /Link /A << /S /Named /N /Print >> >>]"), S4, "Named Print"},
      {one_page("", "/Annots [<< /Subtype /Link /A << /S /URI /URI (u) /Next << /S /URI >> >> >>]"), S4,
       "a link with a chain"},
      {one_page("", "/Annots [<< /Subtype /Widget /AA << /K << /S /JavaScript >> >> >>]"), "none",
       "a widget's AA is not looked at"},
      {one_page("", "/Annots [<< /Subtype /Widget /A << /S /JavaScript >> >>]"), S4, "a widget's script"},
      {one_page("", "/Annots [<< /Subtype /Text /AA << >> >>]"), S4, "AA on another annotation"},
      {one_page("", "/Annots [<< /Subtype /Movie >>]"), S4, "a movie"},
      {one_page("", "", {{100001, "<< >>"}}), S1, "more than 100,000 objects"},
  };
  // EXPECT lets the loop go on after a mismatch, and the note tells which row failed, since the
  // sentences repeat between rows.
  for (const Case& c : cases) EXPECT_EQ(refusal(c.objects), c.expected) << c.note;
}

TEST(PageManagementCheck, SizeEncryptionAndFlags) {
  // The unknown key /Foo would give S1 on its own. It stays in the document through the whole
  // test, so each other sentence seen below must have taken precedence over it.
  PDFDocument doc = document_from(one_page("/Outlines << >> /MarkInfo << /Marked true >> /Foo 1"));
  PageManagementCheck big = check_page_management(doc, 314572801);
  EXPECT_EQ(big.refusal.value_or("none"), "Select a PDF up to 300 MB.");
  // The catalog flags are read whatever the refusal.
  EXPECT_TRUE(big.has_outlines && big.has_mark_info);
  // Marked true in MarkInfo does not make a document tagged; the test with a StructTreeRoot below
  // is the one that expects the flag.
  EXPECT_FALSE(big.tagged);
  // 314572800 is 300 * 1024 * 1024, so the limit itself is accepted and S1 comes through, while
  // one byte more gave the size sentence.
  EXPECT_EQ(check_page_management(doc, 314572800).refusal.value_or("none"), S1);

  // Setting the flag by hand is enough, as the check goes by the loaded document and not by file
  // bytes. The size of 10 keeps the size sentence out of the way.
  doc.encrypted = true;
  EXPECT_EQ(check_page_management(doc, 10).refusal.value_or("none"),
            "Password-protected PDFs are not supported in Organise PDF.");
}

TEST(PageManagementCheck, ObjectLimit) {
  // Up to 100,000 objects pass; one more is refused with the document-features sentence
  // (the README names the limit).
  PDFDocument doc = document_from(one_page(""));
  // The loop stops on the document's count and not on n, so it lands exactly on the limit whatever
  // the starting document counts as. Numbers from 10 leave the catalog, page tree and page
  // untouched.
  for (uint32_t n = 10; count_objects(doc) < 100000; ++n) insert_object(doc, n, PDFObject::integer(0));
  EXPECT_EQ(check_page_management(doc, 1000).refusal.value_or("none"), "none");
  add_object(doc, PDFObject::integer(0));
  EXPECT_EQ(check_page_management(doc, 1000).refusal.value_or("none"), S1);
}

TEST(PageManagementCheck, TaggedDocumentsGetTheStandInCensus) {
  // The tree root has no kids here. Being tagged is no reason for refusal, yet the census must
  // come back as not analysable and the model as not consistent.
  PageManagementCheck check = check_page_management(
      document_from(one_page("/StructTreeRoot 5 0 R", "", {{5, "<< /Type /StructTreeRoot >>"}})), 10);
  EXPECT_FALSE(check.refusal);
  EXPECT_TRUE(check.tagged);
  EXPECT_FALSE(check.census.analysable);
  EXPECT_FALSE(check.model_consistent);
}

// Joins code, message, serialized details and the retry mark, so one comparison covers them
// together, including the order of the detail keys. An expected string without " retryable" at its
// end therefore also asserts that the error is not retryable.
std::string describe(const EngineResult<PDFDocument>& r) {
  if (r.ok()) return "opened";
  const EngineError& e = r.error();
  return std::string(job_error_code_name(e.code)) + " " + e.message + " " + e.details.serialize() +
         (e.retryable ? " retryable" : "");
}

Bytes encrypted(const std::string& user, const std::string& owner) {
  PDFDocument doc = document_from(one_page(""), "/Root 1 0 R /ID [<0011223344556677> <0011223344556677>]");
  auto setup = setup_aes256_encryption(user, owner, -4);
  EXPECT_TRUE(setup.ok());
  auto out =
      write_document(doc, {.garbage_collect = true, .compress_streams = true}, WriteEncryption::new_handler(*setup));
  EXPECT_TRUE(out.ok());
  // An empty result after a failed write avoids reading a value that is not there. Opening empty
  // bytes is reported as DAMAGED, so the caller's comparison fails as well.
  return out.ok() ? *out : Bytes();
}

EngineResult<PDFDocument> open(const Bytes& bytes, std::optional<std::string> password, bool primary) {
  // Neither a missing nor an empty password counts as provided; "x" does. The password itself is
  // still passed on unchanged.
  bool pp = password && !password->empty();
  return open_organise_source(std::make_shared<const Bytes>(bytes), password, primary, pp);
}

TEST(OpenOrganiseSource, EncryptionAnswers) {
  Bytes locked = encrypted("u", "o");
  // With an empty user password the file opens without asking, so the answer is the refusal of
  // encrypted files and not PASSWORD_REQUIRED.
  Bytes open_user = encrypted("", "o");
  // The fragment carries the closing brace of the details, so it must come last in each expected
  // object.
  const std::string cipher = "\"cipher\":\"Standard V5 R6 256-bit AES\"}";
  EXPECT_EQ(describe(open(locked, std::nullopt, true)),
            "PASSWORD_REQUIRED This PDF requires a password to open. {\"job\":\"organisePages\",\"encrypted\":true,"
            "\"needsPassword\":true,\"authenticated\":false," +
                cipher + " retryable");
  // An empty password has to be treated as none given; otherwise this would be answered with
  // WRONG_PASSWORD.
  EXPECT_EQ(describe(open(locked, std::string(), true)), describe(open(locked, std::nullopt, true)));
  EXPECT_EQ(describe(open(locked, std::string("x"), true)),
            "WRONG_PASSWORD The password is incorrect for this PDF. {\"job\":\"organisePages\",\"encrypted\":true,"
            "\"needsPassword\":true," +
                cipher + " retryable");
  // The same text is expected with and without a password, so these details must not mention that
  // one was provided.
  const std::string unsupported =
      "UNSUPPORTED Password-protected PDFs are not supported in Organise PDF. {\"job\":\"organisePages\","
      "\"reason\":\"Password-protected PDFs are not supported in Organise PDF.\"}";
  EXPECT_EQ(describe(open(locked, std::string("u"), true)), unsupported);
  EXPECT_EQ(describe(open(locked, std::string("o"), true)), unsupported);
  EXPECT_EQ(describe(open(open_user, std::nullopt, true)), unsupported);
  // A source that is not the primary is refused at once: the locked file that led to a password
  // request above gets no such request here.
  EXPECT_EQ(describe(open(locked, std::nullopt, false)), unsupported);
  EXPECT_EQ(describe(open(open_user, std::string("u"), false)), unsupported);
}

TEST(OpenOrganiseSource, LoadFailures) {
  EXPECT_EQ(describe(open(Bytes(), std::nullopt, true)),
            "DAMAGED The PDF file is empty (0 bytes). {\"job\":\"organisePages\",\"byteLength\":0}");
  // The password has no effect on the damage itself, but the details must record that one was
  // given. The empty file above was opened without one and has no such key.
  EXPECT_EQ(describe(open(testing::to_bytes("hello, this is text"), std::string("pw"), true)),
            "DAMAGED The file is not a valid PDF or the header is corrupt. {\"job\":\"organisePages\","
            "\"reason\":\"The file is not a valid PDF or the header is corrupt.\",\"passwordProvided\":true}");
  EXPECT_EQ(describe(open(pdf_from(one_page("")), std::nullopt, true)), "opened");
}

}  // namespace
}  // namespace tarvik
