/*
 * Checks the password rules and the permission words directly, and the protect and unprotect jobs
 * through the run helper with small generated PDFs. Refusals are compared as text, which pins both
 * the sentence and the order of the checks. Successful output is loaded again and its handler,
 * pages or stream bytes are examined, so a correct report alone is not enough to pass.
 */
#include "dispatch/protect.h"

#include <gtest/gtest.h>

#include "dispatch/test_fixtures.h"
#include "filters/encode.h"
#include "filters/filters.h"
#include "page/page.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

using namespace dispatch_test;

// The sentence appears twice in such an error, as the message and as the reason, so it is passed
// once and placed in both.
std::string option_refusal(const std::string& message, bool provided = false) {
  return "INVALID_INPUT " + message + " {\"job\":\"protect\",\"reason\":\"" + message +
         "\",\"passwordProvided\":" + (provided ? "true" : "false") + "}";
}

const std::string kNonEmpty = "Enter a non-empty password without control characters.";
const std::string kLong = "The password must be at most 127 UTF-8 bytes.";
const std::string kPermissions = "Choose valid PDF permissions.";
const std::string kSame = "Use a different permissions password when limiting printing, copying or editing.";
const std::string kProtectReport =
    R"({"ok":true,"job":"protect","changed":["encryption","permissions","trailer_id"],"dropped":[]})";

// What handler_of read back from a file. The defaults describe a file that does not open with
// either password, so a failed load also fails the checks of the caller.
struct Handler {
  int32_t p = 0;
  Bytes o;
  bool opens_as_user = false, opens_as_owner = false;
};

// The handler of a written file, checked against the two passwords.
Handler handler_of(const Bytes& pdf, const std::string& user, const std::string& owner) {
  Handler h;
  auto doc = load_document(ByteView(pdf));
  EXPECT_TRUE(doc.ok());
  // EXPECT followed by a return, because the fatal ASSERT macros cannot be used in a function that
  // returns a value.
  if (!doc.ok()) return h;
  auto info = read_encryption_info(*doc);
  EXPECT_TRUE(info.ok() && info->has_value());
  if (!info.ok() || !info->has_value()) return h;
  h.p = (*info)->p;
  h.o = (*info)->o;
  auto u = authenticate_password(**info, user);
  auto w = authenticate_password(**info, owner);
  // Level 2 is access as the user and level 4 as the owner.
  h.opens_as_user = u && u->access_level == 2;
  h.opens_as_owner = w && w->access_level == 4;
  // Revision 6 is the AES-256 handler of PDF 2.0.
  EXPECT_EQ((*info)->r, 6);
  return h;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ProtectPasswordRules, Sentences) {
  struct {
    std::string password;
    // An empty optional means that the password is accepted.
    std::optional<std::string> expected;
  } cases[] = {
      {"", kNonEmpty},
      {"   ", kNonEmpty},
      {"\xC2\x85\xE3\x80\x80", kNonEmpty},  // U+0085 and U+3000 are white space
      {"a\tb", kNonEmpty},
      {"tab\t", kNonEmpty},
      {"del\x7F", kNonEmpty},
      {"a\nb", kNonEmpty},
      {" padded ", std::nullopt},
      {"\xC2\x80\xC2\x9F", std::nullopt},  // U+0080 to U+009F are accepted
      {"\xEF\xBB\xBF", std::nullopt},      // U+FEFF is no white space here
      {repeat("a", 127), std::nullopt},
      {repeat("a", 128), kLong},
      {repeat("\xC3\xA9", 63) + "a", std::nullopt},
      {repeat("\xC3\xA9", 64), kLong},
      {repeat("\xC3\xA9", 127), kLong},  // 127 characters, 254 bytes
      // Control characters are found before the length counts.
      {repeat("a", 200) + "\x01", kNonEmpty},
  };
  for (const auto& c : cases) EXPECT_EQ(protect_password_rules(c.password), c.expected) << c.password;
}

TEST(ProtectPermissions, Words) {
  // The starting point for the lines below: each switch turned off subtracts its bits from -4,
  // which are 2052 for printing, 16 for copying and 1320 for editing. So copying off gives -20,
  // editing off gives -1324, and all three off give -4 - 3388 = -3392.
  EXPECT_EQ(protect_permissions(true, true, true), -4);
  EXPECT_EQ(protect_permissions(false, true, true), -2056);
  EXPECT_EQ(protect_permissions(true, false, true), -20);
  EXPECT_EQ(protect_permissions(true, true, false), -1324);
  EXPECT_EQ(protect_permissions(false, false, false), -3392);
}

TEST(Protect, OptionRefusals) {
  // A plain, unsigned file that protect accepts, so each refusal below comes from the options
  // alone.
  Bytes pdf = fixture_pdf();
  struct {
    const char* options;
    std::string expected;
  } cases[] = {
      {"{}", option_refusal(kNonEmpty)},
      {"[1,2]", option_refusal(kNonEmpty)},
      {R"({"openPassword":"   "})", option_refusal(kNonEmpty)},
      {R"({"openPassword":"a\tb"})", option_refusal(kNonEmpty)},
      {R"({"openPassword":null,"userPassword":""})", option_refusal(kNonEmpty)},
      {R"({"openPassword":"x","permissions":{"print":true}})", option_refusal(kPermissions)},
      {R"({"openPassword":"x","permissions":{"printing":"no"}})", option_refusal(kPermissions)},
      {R"({"openPassword":"x","permissions":[]})", option_refusal(kPermissions)},
      {R"({"openPassword":"x","permissions":false})", option_refusal(kPermissions)},
      // Permissions are examined before the open password.
      {R"({"permissions":{"printing":1}})", option_refusal(kPermissions)},
      {R"({"openPassword":"x","permissions":{"printing":false}})", option_refusal(kSame)},
      {R"({"openPassword":"x","ownerPassword":"","permissions":{"editing":false}})", option_refusal(kSame)},
      {R"({"openPassword":"x","ownerPassword":"x","permissions":{"copying":false}})", option_refusal(kSame)},
      {R"({"openPassword":"x","ownerPassword":"bad\u0001"})", option_refusal(kNonEmpty)},
      {R"({"openPassword":"x","ownerPassword":" "})", option_refusal(kNonEmpty)},
      // A password option given counts as provided in every refusal.
      {R"({"password":"anything","openPassword":""})", option_refusal(kNonEmpty, true)},
  };
  // The default of option_refusal is passwordProvided false: openPassword and ownerPassword are
  // new passwords and do not count as one provided to open the file.
  for (const auto& c : cases) EXPECT_EQ(outcome(run("protect", pdf, c.options)), c.expected) << c.options;

  // 127 characters but 254 bytes, so a check that counted characters would let it through.
  std::string long_pw = repeat("\xC3\xA9", 127);
  // The password is pasted into the JSON as it is, which works because neither of these letters
  // needs escaping.
  EXPECT_EQ(outcome(run("protect", pdf, R"({"openPassword":")" + long_pw + "\"}")), option_refusal(kLong));
  EXPECT_EQ(outcome(run("protect", pdf, R"({"openPassword":")" + repeat("a", 128) + "\"}")), option_refusal(kLong));
  // The longest password accepted, one byte short of the refusal above.
  EXPECT_EQ(outcome(run("protect", pdf, R"({"openPassword":")" + repeat("a", 127) + "\"}")), kProtectReport);
}

TEST(Protect, HandlersAndPermissions) {
  Bytes pdf = fixture_pdf();
  struct {
    const char* options;
    std::string user, owner;
    // The word expected in the file. In the third case copying and editing are off: -4 - 16 - 1320
    // = -1340.
    int32_t p;
  } cases[] = {
      {R"({"openPassword":"o1"})", "o1", "o1", -4},
      {R"({"openPassword":"o1","ownerPassword":"w2","permissions":{"printing":false}})", "o1", "w2", -2056},
      {R"({"openPassword":"o1","ownerPassword":"w2","permissions":{"printing":true,"copying":false,"editing":false}})",
       "o1", "w2", -1340},
      {R"({"userPassword":"u","ownerPassword":"w","permissions":null})", "u", "w", -4},
      // Numbers and other values are used as their text.
      {R"({"openPassword":1234,"ownerPassword":true})", "1234", "true", -4},
      {R"({"openPassword":"first","userPassword":"second"})", "first", "first", -4},
  };
  for (const auto& c : cases) {
    auto r = run("protect", pdf, c.options);
    ASSERT_TRUE(r.ok()) << c.options << " " << outcome(r);
    EXPECT_EQ(r->report.serialize(), kProtectReport);
    ASSERT_TRUE(r->bytes);
    // Read back from the written bytes, so the passwords and the permission word are tested as a
    // reader would find them.
    Handler h = handler_of(*r->bytes, c.user, c.owner);
    EXPECT_EQ(h.p, c.p) << c.options;
    EXPECT_TRUE(h.opens_as_user) << c.options;
    // With one password for both roles, authentication gives a single access level, and the check
    // above already expects the user's; the owner check makes sense only when the two differ.
    if (c.owner != c.user) {
      EXPECT_TRUE(h.opens_as_owner) << c.options;
    }
  }
  // The same options twice: a fresh key and fresh salts each time.
  auto a = run("protect", pdf, R"({"openPassword":"o1","ownerPassword":"w2"})");
  auto b = run("protect", pdf, R"({"openPassword":"o1","ownerPassword":"w2"})");
  ASSERT_TRUE(a.ok() && b.ok());
  // The O entry holds the owner's random salts and a hash made with them, so equal values would
  // mean that the random source had repeated itself.
  EXPECT_NE(handler_of(*a->bytes, "o1", "w2").o, handler_of(*b->bytes, "o1", "w2").o);
}

TEST(Protect, DocumentRefusals) {
  // A signature field whose value is present, which is what makes a document count as signed.
  const std::string sig_field = "<< /FT /Sig /T (s) /V << /Type /Sig /Contents <00> >> >>";
  struct {
    const char* label;
    FixtureOptions fixture;
    // Compared as a prefix, so a case may give just the start of a long error.
    std::string expected;
  } cases[] = {
      {"catalog Perms",
       {2, "", "/Perms << /DocMDP 9000 0 R >>", {{9000, "<< /Type /Sig >>"}}},
       "DAMAGED Changing this digitally signed PDF would invalidate its signature. Protect an unsigned copy instead."},
      {"signature field",
       {2, "", "/AcroForm << /Fields [9000 0 R] >>", {{9000, sig_field}}},
       "DAMAGED Changing this digitally signed PDF would invalidate its signature."},
      // FT from the parent, the value on the kid.
      {"inherited Sig",
       {2,
        "",
        "/AcroForm << /Fields [9000 0 R] >>",
        {{9000, "<< /FT /Sig /T (p) /Kids [9001 0 R] >>"},
         {9001, "<< /T (k) /Parent 9000 0 R /V 9002 0 R >>"},
         {9002, "<< /Type /Sig >>"}}},
       "DAMAGED Changing this digitally signed"},
      {"empty signature field",
       {2, "", "/AcroForm << /Fields [9000 0 R] >>", {{9000, "<< /FT /Sig /T (s) >>"}}},
       kProtectReport},
      {"Sig value null",
       {2, "", "/AcroForm << /Fields [9000 0 R] >>", {{9000, "<< /FT /Sig /V null >>"}}},
       kProtectReport},
      {"2,000 pages", {2000}, kProtectReport},
      {"2,001 pages",
       {2001},
       "UNSUPPORTED This PDF is too complex for this tool. {\"job\":\"protect\",\"reason\":\"This PDF is too complex "
       "for this tool.\",\"passwordProvided\":false}"},
  };
  for (const auto& c : cases) {
    std::string got = outcome(run("protect", fixture_pdf(c.fixture), R"({"openPassword":"o","ownerPassword":"w"})"));
    // Cutting the outcome to the length of the expected text lets one loop handle full reports and
    // shortened errors alike.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.label << ": " << got;
  }

  // A field tree deeper than 64 levels cannot be walked.
  FixtureOptions deep{2, "", "/AcroForm << /Fields [9000 0 R] >>", {}};
  // Each field's only kid is the next object: 9000 is at depth 0 and 9064 at depth 64, so the walk
  // fails on 9065, before it reaches the leaf at 9070.
  for (uint32_t i = 0; i < 70; ++i)
    deep.objects.emplace_back(9000 + i, "<< /T (f) /Kids [" + std::to_string(9001 + i) + " 0 R] >>");
  deep.objects.emplace_back(9070, "<< /T (leaf) >>");
  // The file needs no password, yet passwordProvided is true: the flag tells that the option was
  // given, not that it was used.
  EXPECT_EQ(outcome(run("protect", fixture_pdf(deep), R"({"openPassword":"o","password":"x"})")),
            "UNSUPPORTED This PDF has an unsupported form structure. {\"job\":\"protect\",\"reason\":\"This PDF "
            "has an unsupported form structure.\",\"passwordProvided\":true}");
  // Recovered while loading and not sound.
  Bytes unsound = bytes_of(
      "%PDF-1.7\n1 0 obj <</Type/Catalog/Pages 2 0 R>> endobj\n2 0 obj <</Type/Pages/Kids[3 0 R]/Count 1>> endobj\n"
      "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 9 9]/Contents 4 0 R>> endobj\n"
      "4 0 obj <</Length 9>>stream\n% nothing\nendstream endobj\ntrailer <</Root 1 0 R>>\n%%EOF\n");
  // The bytes hold no cross-reference table and no startxref, so the loader has to find the
  // objects by itself.
  EXPECT_EQ(outcome(run("protect", unsound, R"({"openPassword":"o"})")),
            "UNSUPPORTED This PDF needs repair before it can be changed safely. {\"job\":\"protect\",\"reason\":"
            "\"This PDF needs repair before it can be changed safely.\",\"passwordProvided\":false}");
  // A field reached twice is walked once; a loop of Kids ends.
  FixtureOptions loop{2,
                      "",
                      "/AcroForm << /Fields [9000 0 R 9000 0 R] >>",
                      {{9000, "<< /T (a) /Kids [9001 0 R] >>"}, {9001, "<< /T (b) /Kids [9000 0 R] >>"}}};
  // Walked with a stack, this takes four steps: 9000 and 9001 are read, then 9000 turns up again
  // as a kid and once more as the second entry of Fields, and both times it is skipped. No
  // signature is found, so the file is protected.
  EXPECT_EQ(outcome(run("protect", fixture_pdf(loop), R"({"openPassword":"o"})")), kProtectReport);
}

TEST(Protect, OpeningComesFirst) {
  Bytes plain = fixture_pdf();
  // The user password is b and the owner password is "owner"; the password a used below matches
  // neither.
  Bytes locked_b = encrypt(plain, "b", "owner");
  const std::string already =
      "DAMAGED Open an unprotected original PDF to use this tool. {\"job\":\"protect\","
      "\"reason\":\"Open an unprotected original PDF to use this tool.\",\"passwordProvided\":true}";
  // currentPassword before password for protect, the other way round for unprotect.
  EXPECT_EQ(outcome(run("protect", locked_b, R"({"password":"a","currentPassword":"b","openPassword":"n"})")), already);
  // The same two passwords fail here because unprotect takes password first; swapping them, as the
  // next check does, succeeds.
  EXPECT_EQ(outcome(run("unprotect", locked_b, R"({"password":"a","currentPassword":"b"})")).substr(0, 15),
            "WRONG_PASSWORD ");
  EXPECT_EQ(outcome(run("unprotect", locked_b, R"({"password":"b","currentPassword":"a"})")).substr(0, 27),
            "{\"ok\":true,\"job\":\"unprotect");
  EXPECT_EQ(
      outcome(run("protect", locked_b, R"({"password":"b","currentPassword":"a","openPassword":"n"})")).substr(0, 15),
      "WRONG_PASSWORD ");
  // A file that does not open is refused for that, whatever the options hold.
  std::string required = outcome(run("protect", locked_b, R"({"permissions":"bad"})"));
  // The permissions value is invalid and openPassword is missing, so either would show if the
  // options were read before the file was opened.
  EXPECT_EQ(required.substr(0, 55), "PASSWORD_REQUIRED This PDF requires a password to open.") << required;
  // An empty user password opens the file; protect still refuses it.
  EXPECT_EQ(outcome(run("protect", encrypt(plain, "", "owner"), R"({"openPassword":"n"})")).substr(0, 59),
            "DAMAGED Open an unprotected original PDF to use this tool. ");
  // The open step answers for an empty input, ahead of protect's own check for fewer than 8 bytes.
  EXPECT_EQ(outcome(run("protect", Bytes(), R"({"openPassword":"n"})")),
            "DAMAGED The PDF file is empty (0 bytes). {\"job\":\"protect\",\"byteLength\":0}");
  // The message goes on with the actual size, which the test does not fix, so it compares just the
  // text before it.
  EXPECT_EQ(outcome(run("protect", plain, R"({"openPassword":"n","limits":{"maxOutputBytes":100}})")).substr(0, 32),
            "LIMIT_EXCEEDED Output PDF size (");
}

// The page's name escapes and DEFLATE in the written bytes.
TEST(ProtectAndUnprotect, WriteAsThePageEngineDoes) {
  // The catalog gets a name with the two bytes C3 A9, which the writer has to escape.
  FixtureOptions named{2, "", "/Lang /caf\xC3\xA9", {}};
  Bytes pdf = fixture_pdf(named);
  auto r = run("unprotect", pdf);
  ASSERT_TRUE(r.ok()) << outcome(r);
  std::string text(r->bytes->begin(), r->bytes->end());
  // Lower-case hex digits are part of the match; #C3#A9 would mean the same name but not the same
  // bytes.
  EXPECT_NE(text.find("/caf#c3#a9"), std::string::npos);
  // Each content stream is the page engine's DEFLATE of the original text.
  auto out = load_document(ByteView(*r->bytes));
  auto in = load_document(ByteView(pdf));
  ASSERT_TRUE(out.ok() && in.ok());
  std::vector<uint32_t> pages = collect_page_refs(*out);
  // Must hold before pages[0] is used below.
  ASSERT_EQ(pages.size(), 2u);
  const PDFObject& contents = dict_get(out->objects, *out->get(pages[0])->entries(), "Contents");
  ASSERT_TRUE(contents.is_stream());
  // Object 5000 is the content stream in the fixture. It is looked up in the source document,
  // while the page's Contents comes from the output, where it may have another number.
  auto original = decoded_stream_data(*in, *in->get(5000));
  ASSERT_TRUE(original.ok());
  // Compares compressed bytes, not decoded text, so a different DEFLATE level or encoder would
  // fail although the page looked the same.
  Bytes deflated = deflate_zlib(*original, 6);
  const StreamData& data = contents.stream_value().data;
  ByteView stored = data.bytes();
  EXPECT_EQ(Bytes(stored.begin(), stored.end()), deflated);
}

TEST(Unprotect, ReportsAndOutput) {
  Bytes plain = fixture_pdf({3});
  auto clear = run("unprotect", plain);
  ASSERT_TRUE(clear.ok());
  // A file without encryption is accepted and reported with nothing changed or dropped.
  EXPECT_EQ(clear->report.serialize(), R"({"ok":true,"job":"unprotect","pageCount":3,"changed":[],"dropped":[]})");
  // Opens with the owner password, given under the second key, since password is absent.
  auto opened = run("unprotect", encrypt(plain, "u", "o"), R"({"currentPassword":"o"})");
  ASSERT_TRUE(opened.ok()) << outcome(opened);
  EXPECT_EQ(opened->report.serialize(),
            R"({"ok":true,"job":"unprotect","pageCount":3,"changed":["encryption_removed"],)"
            R"("dropped":["encryption_dictionary","permissions_restrictions"]})");
  // Written in the clear: the same pages and content as the plain file.
  auto doc = load_document(ByteView(*opened->bytes));
  auto src = load_document(ByteView(plain));
  ASSERT_TRUE(doc.ok() && src.ok());
  EXPECT_FALSE(doc->encrypted);
  std::vector<uint32_t> a = collect_page_refs(*src), b = collect_page_refs(*doc);
  ASSERT_EQ(a.size(), b.size());
  // Pages are paired by position, because an object number in one file says nothing about the
  // other.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(page_contents_of(*src, a[i]), page_contents_of(*doc, b[i])) << i;
  // The password-required answer of the open step, unchanged.
  std::string required = outcome(run("unprotect", encrypt(plain, "u", "o")));
  // Encrypted but not authenticated, and marked retryable: the caller can ask for a password and
  // run the same job again.
  EXPECT_EQ(required,
            "PASSWORD_REQUIRED This PDF requires a password to open. {\"job\":\"unprotect\",\"encrypted\":true,"
            "\"needsPassword\":true,\"authenticated\":false,\"cipher\":\"Standard V5 R6 256-bit AES\"} retryable");
  // Unprotect checks its output against the limit as protect does, even when there was no
  // encryption to remove.
  EXPECT_EQ(outcome(run("unprotect", plain, R"({"limits":{"maxOutputBytes":10}})")).substr(0, 32),
            "LIMIT_EXCEEDED Output PDF size (");
}

}  // namespace
}  // namespace tarvik
