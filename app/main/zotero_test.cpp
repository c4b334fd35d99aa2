/*
 * Pins down with GoogleTest how Zotero's JSON becomes page records, and how search addresses,
 * citation texts, save titles and file paths are built. Nearly every test feeds literal inputs to
 * one function and compares the exact text that comes back, so no running Zotero is needed. JSON
 * inputs pass through parsed(), and whole item records through record_text(), which turns a
 * left-out item into plain text as well. The loopback port is the one setting that outlives a
 * call; the request test changes it and then sets it back.
 */
#include "main/zotero.h"

#include <gtest/gtest.h>

#include "lib/json.h"

namespace tarvik::app {
namespace {

JsonValue parsed(std::string_view text) {
  auto value = json_parse(text, JsonParseOptions{.max_depth = 512, .pack_bytes = false});
  // EXPECT rather than ASSERT, because ASSERT can only return from a void function. Bad JSON is
  // therefore reported with its text, and the test goes on with a default JsonValue.
  EXPECT_TRUE(value.ok()) << text;
  return value.ok() ? std::move(value).value() : JsonValue();
}

// Gives both outcomes as text so that one table column can hold either. Comparing the serialized
// form also fixes the order of the fields and the difference between null and an empty string.
std::string record_text(std::string_view item) {
  auto record = zotero_item_record(parsed(item));
  return record ? record->serialize() : "left out";
}

TEST(ZoteroKey, IsEightUpperCaseLettersOrDigits) {
  for (const char* key : {"ABCD1234", "00000000", "ZZZZZZZZ"}) EXPECT_TRUE(is_zotero_key(key)) << key;
  // The last key has seven characters but eight bytes in UTF-8, so a length check on bytes lets it
  // through and only the check of each character can refuse it.
  for (const char* key : {"", "abc", "ABCD123", "ABCD12345", "abcd1234", "ABCD-234", "ABCD 234", "ABCDÉ23"})
    EXPECT_FALSE(is_zotero_key(key)) << key;
}

TEST(ZoteroItemRecord, ConvertsOrLeavesOut) {
  struct Case {
    const char* item;
    // The serialized record, or "left out" where no record is expected.
    const char* expected;
  };
  const Case cases[] = {
      {R"({"key":"AAAA1111","data":{"itemType":"journalArticle","title":"T","date":"2020-05-01","publicationTitle":"J",
          "DOI":"10.1/x","creators":[{"lastName":"Ada"},{"name":"Org"}]},
          "links":{"attachment":{"href":"http://localhost:23119/api/users/0/items/PDFKEY12","attachmentType":"application/pdf"}}})",
       R"({"key":"AAAA1111","title":"T","creators":"Ada and Org","year":"2020","itemType":"journalArticle","publication":"J","doi":"10.1/x","pdf":"PDFKEY12"})"},
      // Notes, annotations, an image attachment, elements without key or data.
      {R"({"key":"NOTE0001","data":{"itemType":"note"}})", "left out"},
      {R"({"key":"ANNO0001","data":{"itemType":"annotation"}})", "left out"},
      {R"({"key":"IMG00001","data":{"itemType":"attachment","contentType":"image/png"}})", "left out"},
      {R"({"data":{"itemType":"book"}})", "left out"},
      {R"({"key":"BOOK0001"})", "left out"},
      {R"({"key":7,"data":{}})", "left out"},
      {R"([1,2])", "left out"},
      // A PDF attachment is its own PDF, over a link it may carry.
      {R"({"key":"ATT00001","data":{"itemType":"attachment","contentType":"application/pdf","title":"a.pdf"},
          "links":{"attachment":{"href":"x/OTHER001","attachmentType":"application/pdf"}}})",
       R"({"key":"ATT00001","title":"a.pdf","creators":"","year":"","itemType":"attachment","publication":"","doi":"","pdf":"ATT00001"})"},
      // A link ending in nine characters, in a lower-case letter, or not to a PDF gives no PDF.
      {R"({"key":"K0000001","data":{"itemType":"book"},"links":{"attachment":{"href":"a/ABCDE1234","attachmentType":"application/pdf"}}})",
       R"({"key":"K0000001","title":"","creators":"","year":"","itemType":"book","publication":"","doi":"","pdf":null})"},
      {R"({"key":"K0000001","data":{"itemType":"book"},"links":{"attachment":{"href":"a/ABCDe123","attachmentType":"application/pdf"}}})",
       R"({"key":"K0000001","title":"","creators":"","year":"","itemType":"book","publication":"","doi":"","pdf":null})"},
      {R"({"key":"K0000001","data":{"itemType":"book"},"links":{"attachment":{"href":"a/ABCDE123","attachmentType":"text/html"}}})",
       R"({"key":"K0000001","title":"","creators":"","year":"","itemType":"book","publication":"","doi":"","pdf":null})"},
      // Links are read from the item, not from its data; a data that is no object reads as empty.
      {R"({"key":"K0000001","data":{"links":{"attachment":{"href":"a/ABCDE123","attachmentType":"application/pdf"}}}})",
       R"({"key":"K0000001","title":"","creators":"","year":"","itemType":"","publication":"","doi":"","pdf":null})"},
      {R"({"key":"K0000001","data":"x","links":{"attachment":{"href":"ABCDE123","attachmentType":"application/pdf"}}})",
       R"({"key":"K0000001","title":"","creators":"","year":"","itemType":"","publication":"","doi":"","pdf":"ABCDE123"})"},
      // Values present but not text count as absent.
      {R"({"key":"K0000001","data":{"title":5,"itemType":["note"],"date":2020,"DOI":null}})",
       R"({"key":"K0000001","title":"","creators":"","year":"","itemType":"","publication":"","doi":"","pdf":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(record_text(c.item), c.expected) << c.item;
}

TEST(ZoteroItemRecord, YearsAndCreatorLines) {
  // The year is the first run of exactly four digits: "99 2001 2002" skips the two-digit run and
  // gives 2001, while "12345" gives nothing instead of 1234.
  const std::pair<const char*, const char*> years[] = {{"2020-05-01", "2020"}, {"May 1999", "1999"},
                                                       {"12345", ""},          {"", ""},
                                                       {"12/3/2004", "2004"},  {"99 2001 2002", "2001"}};
  for (const auto& [date, year] : years) {
    // A fresh item for each row, since append adds to the object and a second date would otherwise
    // join the first.
    JsonValue item = parsed(R"({"key":"K0000001","data":{}})");
    item.find("data")->append("date", date);
    EXPECT_EQ(zotero_item_record(item)->get("year").as_string(), year) << date;
  }
  // One usable name stands alone, two are joined with "and", and four shrink to the first with "et
  // al.". Unusable entries drop out before the counting, which is why the row with four elements
  // ends as "Solo" alone.
  const std::pair<const char*, const char*> lines[] = {
      {R"([])", ""},
      {R"([{"lastName":"Ada","firstName":"A"}])", "Ada"},
      {R"([{"lastName":"Ada"},{"name":"Org"}])", "Ada and Org"},
      {R"([{"lastName":"A"},{"lastName":"B"},{"lastName":"C"},{"lastName":"D"}])", "A et al."},
      // Skipped: no name at all, a non-text value, a lastName that is not text (never replaced by name).
      {R"([{"firstName":"X"},{"lastName":1,"name":"N"},"Z",{"name":"Solo"}])", "Solo"},
      {R"("not an array")", ""},
  };
  for (const auto& [creators, line] : lines) {
    JsonValue item = parsed(R"({"key":"K0000001","data":{}})");
    // The creators are parsed rather than appended as text, so the rows arrive as real arrays and
    // the last one as a JSON string, which must read as no creators.
    item.find("data")->append("creators", parsed(creators));
    EXPECT_EQ(zotero_item_record(item)->get("creators").as_string(), line) << creators;
  }
}

// Four of the seven elements survive, in their input order. A parent that is false, null or absent
// becomes an empty string, as does a name that is not text; a missing key or data drops the
// element.
TEST(ZoteroCollections, KeepObjectsWithKeyAndData) {
  JsonValue list = parsed(R"([{"key":"C0000001","data":{"name":"Top","parentCollection":false}},
      {"key":"C0000002","data":{"name":"Child","parentCollection":"C0000001"}},
      {"key":"C0000003","data":{}}, {"key":"C0000004"}, {"data":{"name":"x"}}, 3,
      {"key":"C0000005","data":{"name":7,"parentCollection":null}}])");
  EXPECT_EQ(zotero_collection_records(list).serialize(),
            R"([{"key":"C0000001","name":"Top","parent":""},{"key":"C0000002","name":"Child","parent":"C0000001"},)"
            R"({"key":"C0000003","name":"","parent":""},{"key":"C0000005","name":"","parent":""}])");
}

TEST(AsciiJsonText, EscapesEveryCharacterAboveAscii) {
  JsonValue value = JsonValue::object();
  // The emoji lies above U+FFFF and needs a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose
  // upper ten bits give d83d and lower ten bits de00.
  value.append("title", "M\u00fcller \"q\" \\ \U0001F600 \u20ac");
  value.append("n", 1);
  EXPECT_EQ(ascii_json_text(value), R"({"title":"M\u00fcller \"q\" \\ \ud83d\ude00 \u20ac","n":1})");
}

TEST(ZoteroSearch, BuildsTheAddress) {
  const std::string base = "?format=json&limit=60&sort=dateModified&direction=desc";
  EXPECT_EQ(*zotero_search_address("", std::nullopt, false), "/items/top" + base);
  // A query of nothing but white space, the ideographic space U+3000 included, adds no q
  // parameter, and an empty collection counts as none.
  EXPECT_EQ(*zotero_search_address("   \u3000 ", std::string(""), false), "/items/top" + base);
  // The query is trimmed before it is encoded, and its ampersand becomes %26 so that it cannot
  // begin another parameter. The last argument raises the limit from 60 to 2000.
  EXPECT_EQ(*zotero_search_address(" a b&c ", std::string("ABCD1234"), true),
            "/collections/ABCD1234/items/top?format=json&limit=2000&sort=dateModified&direction=desc"
            "&qmode=titleCreatorYear&q=a%20b%26c");
  EXPECT_EQ(zotero_search_address("x", std::string("abc"), false).error(), "Unknown Zotero collection.");
  // The collection becomes part of the path, so text with slashes, dots or a question mark must be
  // refused before an address is built from it.
  EXPECT_EQ(zotero_search_address("x", std::string("../../x?"), false).error(), "Unknown Zotero collection.");
  // 200 characters, counted as characters, not bytes.
  std::string query;
  for (int i = 0; i < 300; ++i) query += "\u00e9";
  std::string expected;
  // Each é is two bytes and so two escapes; a cut at 200 bytes would leave only 100 of them.
  for (int i = 0; i < 200; ++i) expected += "%C3%A9";
  EXPECT_EQ(*zotero_search_address(query, std::nullopt, false),
            "/items/top" + base + "&qmode=titleCreatorYear&q=" + expected);
}

TEST(ZoteroCite, StyleAndCitationText) {
  for (const char* s : {"apa", "chicago-author-date", "harvard-cite-them-right", "modern-language-association", "ieee"})
    EXPECT_EQ(zotero_style(s), s);
  // Names match exactly, case included; everything outside the known list falls back to apa, even
  // a known name with more text behind it.
  for (const char* s : {"vancouver", "APA", "", "apa&x=1"}) EXPECT_EQ(zotero_style(s), "apa") << s;
  JsonValue c1(" (Ada, 2020) <br/>more");
  JsonValue c2("  (Ada)  ");
  JsonValue c3(5);
  // The text ends at the first tag and is trimmed afterwards, so neither the space before <br/>
  // nor the word behind it remains.
  EXPECT_EQ(zotero_citation_text(&c1), "(Ada, 2020)");
  EXPECT_EQ(zotero_citation_text(&c2), "(Ada)");
  // A value that is not text and an absent one both give an empty citation, not an error.
  EXPECT_EQ(zotero_citation_text(&c3), "");
  EXPECT_EQ(zotero_citation_text(nullptr), "");
}

TEST(ZoteroSave, TitlesAndAddresses) {
  const std::pair<const char*, const char*> titles[] = {
      {"a.pdf.pdf", "a"}, {"x.PDF.pdf", "x"}, {"y.pdf.PDF", "y.pdf"}, {"paper", "paper"}, {".pdf", ""}};
  for (const auto& [name, title] : titles) EXPECT_EQ(zotero_save_title(name), title) << name;
  std::string long_name;
  for (int i = 0; i < 250; ++i) long_name += "\u00fc";
  // The 250 letters are cut to 200 characters, which at two bytes each makes 400 bytes.
  EXPECT_EQ(zotero_save_title(long_name + ".pdf").size(), 400u);

  using Url = std::optional<std::string>;
  const std::string name = "a/b:c?.pdf";
  // Without a web address the name itself becomes a file address: the slash, colon and question
  // mark turn into spaces, the one left at the end is trimmed, and the others are encoded as %20.
  EXPECT_EQ(zotero_save_url(std::nullopt, name), "file:///a%20b%20c.pdf");
  EXPECT_EQ(zotero_save_url(Url(" https://example.com/p.pdf "), name), "https://example.com/p.pdf");
  EXPECT_EQ(zotero_save_url(Url("http://example.com/p.pdf"), name), "http://example.com/p.pdf");
  // Another scheme, a capital one, a space, 2,000 bytes: the file address instead.
  for (const std::string& url : {std::string("ftp://example.com/a"), std::string("HTTPS://example.com/a"),
                                 std::string("https://example.com/a b"), std::string("https://example.com/\u00a0x"),
                                 "https://example.com/" + std::string(1980, 'a')})
    EXPECT_EQ(zotero_save_url(Url(url), name), "file:///a%20b%20c.pdf") << url;
  EXPECT_EQ(zotero_save_url(Url("https://example.com/" + std::string(1979, 'a')), name).size(), 1999u);
  // Nothing is left of this name once its special characters are gone, so "document" takes its
  // place.
  EXPECT_EQ(zotero_save_url(std::nullopt, "#/:?\\.pdf"), "file:///document.pdf");
  // The em space, the plain space and the # collapse into a single space.
  EXPECT_EQ(zotero_save_url(std::nullopt, "  M\u00fcller\u2003 #1 .pdf"), "file:///M%C3%BCller%201.pdf");
}

TEST(ZoteroFilePath, OnlyLocalFileAddresses) {
  // Dot segments are resolved even when written as %2e%2e, query and fragment are dropped, and the
  // remaining escapes are decoded to bytes.
  const std::pair<const char*, const char*> cases[] = {
      {"file:///home/u/Zotero/storage/ABCD1234/a%20b.pdf", "/home/u/Zotero/storage/ABCD1234/a b.pdf"},
      {"file://localhost/tmp/x.pdf", "/tmp/x.pdf"},
      {"file:///tmp/a/../b/./x.pdf", "/tmp/b/x.pdf"},
      {"file:///tmp/%2e%2e/x.pdf", "/x.pdf"},
      {"file:///tmp/x.pdf?q#f", "/tmp/x.pdf"},
      {"file:///tmp/caf%C3%A9.pdf", "/tmp/caf\u00e9.pdf"},
  };
  for (const auto& [url, path] : cases) {
    auto got = zotero_file_path(url);
    // ASSERT stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(got) << url;
    EXPECT_EQ(*got, path) << url;
  }
  // Another host, another scheme, a decoded slash or NUL that would name another file.
  for (const char* url : {"file://otherhost/tmp/x.pdf", "https://example.com/x.pdf", "file:///tmp/a%2Fb.pdf",
                          "file:///tmp/a%00.pdf", "not a url", "mailto:x"})
    EXPECT_FALSE(zotero_file_path(url)) << url;
}

TEST(ZoteroRequest, HeaderWithLineBreakStartsNothing) {
  // Port 1 keeps a request away from a Zotero that may be running on the developer's computer.
  set_zotero_port_for_test_driver(1);
  for (const char* line : {"X-Metadata: {\"title\":\"a\nb\"}", "X: a\rb"}) {
    // The bad line comes second, so checking only the first header would not be enough.
    const std::string lines[] = {"Content-Type: application/pdf", line};
    auto result = zotero_request("POST", "/connector/saveStandaloneAttachment", lines, std::nullopt, "1");
    ASSERT_FALSE(result.ok());
    // A failed curl run would give kZoteroNotRunning, so this sentence shows that the header check
    // refused the request.
    EXPECT_EQ(result.error(), "Invalid request header.");
  }
  set_zotero_port_for_test_driver(kZoteroPort);
}

TEST(ZoteroLocalApi, StatusSentences) {
  // The sentences are spelled out instead of using the constants, so a changed wording shows up
  // here.
  EXPECT_EQ(zotero_local_status_sentence(403),
            "Turn on Zotero's local API: in Zotero, open Settings \u2192 Advanced and tick \"Allow other applications "
            "on this computer to communicate with Zotero\".");
  EXPECT_EQ(zotero_local_status_sentence(404), "Zotero couldn't find that item. It may have been moved to the bin.");
  EXPECT_EQ(zotero_local_status_sentence(500), "Zotero answered 500. Please try again.");
}

}  // namespace
}  // namespace tarvik::app
