/*
 * Takes a PDF from its opened bytes to a cleaned, rewritten copy. redact_clean opens the document,
 * turns a signed one away unless signature removal is allowed, runs either the exact passes or the
 * rasterise clean-up, and writes the result. run_cleanup_passes fixes the order of the exact
 * passes, which edit one shared PDFDocument in place and append to one notices list. Growth of
 * that list also tells it when to drop the decoded stream cache, so a pass that changes a stream
 * must add a notice or drop the cache itself. A failure at any stage ends the run with a JSON
 * refusal and no output bytes.
 */
#include "redaction/cleanup.h"

#include <algorithm>
#include <utility>

#include "job/signatures.h"
#include "lib/utf8.h"
#include "page/page.h"
#include "redaction/ancillary.h"
#include "redaction/cleanup_content.h"
#include "redaction/cleanup_final.h"
#include "redaction/cleanup_passes.h"
#include "redaction/cleanup_raster.h"
#include "redaction/cleanup_tools.h"
#include "redaction/open_for_redaction.h"
#include "writer/writer.h"

namespace tarvik::redaction {
namespace {

// Bounds the walk in runs_javascript, and so also ends a Next chain that loops back on itself.
constexpr size_t kMaxActionChain = 1000;

// Pages are where the document's content lives: a removed subtree that points at one does
// not take it along.
bool page_boundary(std::string_view, const PDFObject&, const PDFObject& value) {
  const Dict* d = value.entries();
  // entries() also answers for a stream, so the is_dict test is what limits this to plain
  // dictionaries.
  if (!d || !value.is_dict()) return false;
  const PDFObject* type = dict_lookup(*d, "Type");
  return type && (type->is_name("Page") || type->is_name("Pages"));
}

// Returns the object number, not a pointer, because the passes edit the catalog by number and look
// it up again after edits. A Root that is not a reference, or that leads to something other than a
// dictionary, gives nothing, and run_cleanup_passes then fails with kDamagedTree.
std::optional<uint32_t> catalog_number(const PDFDocument& doc) {
  const PDFObject* root = dict_lookup(doc.trailer, "Root");
  if (!root || !root->is_ref()) return std::nullopt;
  const PDFObject* catalog = doc.get(root->ref().num);
  if (!catalog || !catalog->is_dict()) return std::nullopt;
  return root->ref().num;
}

// Removes the present keys of an indirect dictionary after the ancillary-data check;
// the keys removed.
CodedResult<std::vector<std::string>> remove_keys(PDFDocument& doc, uint32_t number,
                                                  const std::vector<std::string>& keys) {
  const PDFObject* holder = doc.get(number);
  std::vector<std::string> present;
  // A holder that is absent or has no entries counts as nothing to remove, not as an error.
  if (!holder || !holder->entries()) return present;
  // One edge per present key, all judged in a single check before the first removal: a refusal
  // leaves the whole dictionary as it was. The edges point at holder, so the edits have to wait
  // until the check is done.
  std::vector<RemovalEdge> edges;
  for (const std::string& key : keys) {
    if (!dict_lookup(*holder->entries(), key)) continue;
    present.push_back(key);
    RemovalEdge edge;
    edge.parent = holder;
    edge.key = key;
    edges.push_back(std::move(edge));
  }
  if (present.empty()) return present;
  TARVIK_TRY(check_ancillary_removal(doc, edges, page_boundary));
  for (const std::string& key : present) remove_object_entry(doc, number, key);
  return present;
}

// The trailer's keys: taken out first, so that the keep phase (which starts from the
// trailer) no longer reaches them, and put back when the check refuses.
CodedResult<std::vector<std::string>> remove_trailer_keys(PDFDocument& doc, const std::vector<std::string>& keys) {
  Dict taken;
  std::vector<std::string> present;
  for (const std::string& key : keys) {
    const PDFObject* value = dict_lookup(doc.trailer, key);
    if (!value) continue;
    dict_set(taken, key, *value);
    dict_remove(doc.trailer, key);
    present.push_back(key);
  }
  if (present.empty()) return present;
  // The edges keep a pointer to this local dictionary, so it has to outlive the check.
  PDFObject holder = PDFObject::dictionary(taken);
  std::vector<RemovalEdge> edges;
  for (const std::string& key : present) {
    RemovalEdge edge;
    edge.parent = &holder;
    edge.key = key;
    edges.push_back(std::move(edge));
  }
  CodedStatus checked = check_ancillary_removal(doc, edges, page_boundary);
  if (!checked.ok()) {
    // The refusal still goes to the caller, but with the trailer holding its keys again.
    for (const DictEntry& e : taken) dict_set(doc.trailer, e.key, e.value);
    return fail(checked.error());
  }
  return present;
}

// ASCII letters only, whatever the locale. A range that runs past the end is false, so
// language_tag can probe without length checks of its own: letters("en", 0, 3) fails because 3 >
// 2.
bool letters(std::string_view s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i) {
    char c = s[i];
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

bool digits(std::string_view s, size_t from, size_t count) {
  if (from + count > s.size()) return false;
  for (size_t i = from; i < from + count; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// An action, or one of its Next chain, of type JavaScript.
bool runs_javascript(const PDFDocument& doc, const PDFObject& action) {
  // A work list in place of recursion, so a long chain cannot exhaust the call stack.
  std::vector<const PDFObject*> work{&action};
  size_t steps = 0;
  // steps grows only while work is waiting. A walk that finishes on its 1000th item leaves steps
  // at 1000 and returns false; with one more item waiting steps becomes 1001, which the return
  // below reads as a script.
  while (!work.empty() && ++steps <= kMaxActionChain) {
    const PDFObject& value = doc.resolve(*work.back());
    work.pop_back();
    // Next may hold one action or an array of them. The array itself uses up a step, as does each
    // item taken from it.
    if (value.is_array()) {
      for (const PDFObject& item : value.array_items()) work.push_back(&item);
      continue;
    }
    const Dict* d = value.entries();
    if (!d) continue;
    if (dict_get(doc.objects, *d, "S").is_name("JavaScript")) return true;
    if (const PDFObject* next = dict_lookup(*d, "Next")) work.push_back(next);
  }
  return steps > kMaxActionChain;  // a chain too long to follow counts as a script
}

// Several steps of private_catalog_pass lead to the same notice, such as a JavaScript name tree
// and an AA entry; the user should read it once.
void add_once(std::vector<std::string>& notices, const char* notice) {
  for (const std::string& n : notices)
    if (n == notice) return;
  notices.push_back(notice);
}

// Pass 3: the trailer's identifiers.
CodedStatus identifiers_pass(PDFDocument& doc, std::vector<std::string>& notices) {
  // Both keys are checked together, so a refusal over one of them keeps the other in the trailer
  // too.
  TARVIK_ASSIGN(std::vector<std::string> removed, remove_trailer_keys(doc, {"ID", "AdditionalStreams"}));
  for (const std::string& key : removed) notices.push_back(key == "ID" ? kIdentifiersRemoved : kHybridRemoved);
  return {};
}

// Pass 4: a catalog Lang stays only as a plain language tag.
CodedStatus language_pass(PDFDocument& doc, uint32_t catalog, std::vector<std::string>& notices) {
  // The unchecked dereference relies on catalog_number having found a dictionary under this
  // number.
  const PDFObject* lang = dict_lookup(*doc.get(catalog)->entries(), "Lang");
  if (!lang) return {};
  const PDFObject& value = doc.resolve(*lang);
  // A Lang that is not a string has no tag and takes the removal path below.
  std::optional<std::string> tag = value.is_string() ? language_tag(value.string_bytes()) : std::nullopt;
  if (tag) {
    // Stores the decoded text directly in the catalog, so a UTF-16 or indirect value becomes a
    // plain string. No notice is given, since the language itself is kept.
    set_object_entry(doc, catalog, "Lang", PDFObject::string(*tag));
    return {};
  }
  TARVIK_ASSIGN(std::vector<std::string> removed, remove_keys(doc, catalog, {"Lang"}));
  if (!removed.empty()) notices.push_back(kLanguageRemoved);
  return {};
}

// Pass 5: private catalog data, scripts, automatic actions and attachments.
CodedStatus private_catalog_pass(PDFDocument& doc, uint32_t catalog, std::vector<std::string>& notices) {
  // Notices are collected here first and copied out at the end in a fixed order, which differs
  // from the order of the steps below.
  std::vector<std::string> found;
  TARVIK_ASSIGN(std::vector<std::string> private_keys,
                remove_keys(doc, catalog, {"PieceInfo", "Threads", "AF", "ADBE_FillSignInfo", "JT"}));
  if (!private_keys.empty()) add_once(found, kPrivateCatalog);

  // Looked up after the removal above, so the pointer belongs to the catalog as it now stands.
  const PDFObject* names_entry = dict_lookup(*doc.get(catalog)->entries(), "Names");
  if (names_entry) {
    bool direct = !names_entry->is_ref();
    // A direct Names dictionary has no number of its own and can be changed only through the
    // catalog; an indirect one is edited under its own number.
    uint32_t names_number = direct ? catalog : names_entry->ref().num;
    const PDFObject* names = direct ? names_entry : doc.get(names_number);
    if (names && names->is_dict()) {
      bool scripts = dict_lookup(names->dict_entries(), "JavaScript") != nullptr;
      bool files = dict_lookup(names->dict_entries(), "EmbeddedFiles") != nullptr;
      if (scripts || files) {
        // Counts the entries that would remain. With Dests and JavaScript, 2 - 1 - 0 = 1, so the
        // dictionary stays without its scripts; with only JavaScript and EmbeddedFiles, 2 - 1 - 1
        // = 0, and the whole Names entry leaves the catalog rather than staying behind empty.
        size_t others = names->dict_entries().size() - (scripts ? 1 : 0) - (files ? 1 : 0);
        std::vector<RemovalEdge> edges;
        if (others == 0) {
          RemovalEdge edge;
          edge.parent = doc.get(catalog);
          edge.key = "Names";
          edges.push_back(std::move(edge));
        } else {
          for (const char* key : {"JavaScript", "EmbeddedFiles"}) {
            if (!dict_lookup(names->dict_entries(), key)) continue;
            RemovalEdge edge;
            edge.parent = names;
            edge.key = key;
            edges.push_back(std::move(edge));
          }
        }
        // The edges have to describe exactly the removal made below, and the check has to come
        // first because names points into the document being edited.
        TARVIK_TRY(check_ancillary_removal(doc, edges, page_boundary));
        if (others == 0) {
          remove_object_entry(doc, catalog, "Names");
        } else if (direct) {
          // Edits a copy and stores it over the old entry, since the dictionary lives inside the
          // catalog.
          Dict kept = names->dict_entries();
          dict_remove(kept, "JavaScript");
          dict_remove(kept, "EmbeddedFiles");
          set_object_entry(doc, catalog, "Names", PDFObject::dictionary(std::move(kept)));
        } else {
          // Uses the flags taken earlier, so names is not read again once the first removal has
          // been made.
          if (scripts) remove_object_entry(doc, names_number, "JavaScript");
          if (files) remove_object_entry(doc, names_number, "EmbeddedFiles");
        }
        if (scripts) add_once(found, kScriptsRemoved);
        if (files) add_once(found, kAttachmentsRemoved);
      }
    }
  }

  TARVIK_ASSIGN(std::vector<std::string> automatic, remove_keys(doc, catalog, {"AA"}));
  if (!automatic.empty()) add_once(found, kScriptsRemoved);

  // An OpenAction stays unless it runs a script or prints, so a document that merely opens at a
  // certain page keeps doing so.
  if (const PDFObject* open = dict_lookup(*doc.get(catalog)->entries(), "OpenAction")) {
    const PDFObject& action = doc.resolve(*open);
    const char* notice = nullptr;
    // Tested before the print case: a Print action whose Next chain holds a script is reported as
    // a script.
    if (runs_javascript(doc, action)) {
      notice = kScriptsRemoved;
    } else if (const Dict* d = action.is_dict() ? action.entries() : nullptr) {
      if (dict_get(doc.objects, *d, "S").is_name("Named") && dict_get(doc.objects, *d, "N").is_name("Print"))
        notice = kPrintActionRemoved;
    }
    if (notice) {
      TARVIK_ASSIGN(std::vector<std::string> gone, remove_keys(doc, catalog, {"OpenAction"}));
      if (!gone.empty()) add_once(found, notice);
    }
  }
  // In the order the pass gives them.
  for (const char* notice : {kPrivateCatalog, kScriptsRemoved, kPrintActionRemoved, kAttachmentsRemoved})
    for (const std::string& n : found)
      if (n == notice) notices.push_back(n);
  return {};
}

std::string refusal_json(const std::string& code, const std::string& message) {
  JsonValue v = JsonValue::object();
  v.append("ok", false);
  v.append("code", code);
  v.append("message", message);
  return v.serialize();
}

}  // namespace

// Returns the text to store, not the bytes given: byte order marks are gone and UTF-16 has become
// UTF-8. Nothing is returned for a value that does not match the pattern in full.
std::optional<std::string> language_tag(const std::string& bytes) {
  // Measured on the raw bytes, so a UTF-16 value reaches the limit with about half as many
  // characters.
  if (bytes.size() > 72) return std::nullopt;
  std::string text;
  if (bytes.size() >= 2 && uint8_t(bytes[0]) == 0xFE && uint8_t(bytes[1]) == 0xFF) {
    // UTF-16 units take two bytes, so an odd length cannot be whole text. FE FF 00 65 00 6E has
    // six bytes and decodes to "en".
    if (bytes.size() % 2) return std::nullopt;
    text = utf16_to_utf8(reinterpret_cast<const uint8_t*>(bytes.data()) + 2, bytes.size() - 2, true);
  } else if (bytes.size() >= 3 && uint8_t(bytes[0]) == 0xEF && uint8_t(bytes[1]) == 0xBB && uint8_t(bytes[2]) == 0xBF) {
    text = bytes.substr(3);
  } else {
    text = bytes;
  }
  // Two or three letters, then optionally -Xxxx, then optionally -XX or -999.
  size_t primary = letters(text, 0, 3) ? 3 : letters(text, 0, 2) ? 2 : 0;
  // Three letters are tried before two. "en-US" fails at three because of the hyphen and gets 2;
  // "engl" gets 3 and is rejected further on, since its next character is not a hyphen.
  if (primary == 0) return std::nullopt;
  size_t at = primary;
  if (at == text.size()) return text;
  // The four letters count as a script part only when the text ends or a hyphen follows. In
  // "zh-Hant-TW" at goes from 2 to 7, and the region test then ends at 7 + 3 = 10, the full
  // length. In "en-Latin" at stays at 2 and the region test fails.
  if (text[at] == '-' && letters(text, at + 1, 4) && (at + 5 == text.size() || text[at + 5] == '-')) at += 5;
  if (at == text.size()) return text;
  if (text[at] != '-') return std::nullopt;
  // The region has to end the text: "es-419" passes because 2 + 4 = 6, while "de-DE-1996" is
  // rejected.
  if ((letters(text, at + 1, 2) && at + 3 == text.size()) || (digits(text, at + 1, 3) && at + 4 == text.size()))
    return text;
  return std::nullopt;
}

CodedResult<std::vector<std::string>> run_cleanup_passes(PDFDocument& doc, const CleanupOptions& options) {
  std::vector<std::string> notices;
  auto catalog = catalog_number(doc);
  // The later passes take this number on trust, so without a catalog the run stops before any
  // edit.
  if (!catalog) return fail(CodedFailure(FailureCode::Unsupported, kDamagedTree));
  if (options.index_repaired) notices.push_back(kIndexBookkeeping);
  if (options.remove_signatures) {
    bool removed = false;
    TARVIK_TRY(signatures_pass(doc, options.removed, notices, removed));
    // Written only when the signature pass ran; the caller sets the starting value.
    if (options.signatures_removed) *options.signatures_removed = removed;
  }
  TARVIK_TRY(identifiers_pass(doc, notices));
  TARVIK_TRY(language_pass(doc, *catalog, notices));
  TARVIK_TRY(private_catalog_pass(doc, *catalog, notices));
  TARVIK_TRY(accessibility_pass(doc, notices));
  // Streams the later passes read again come from one cache. A pass that removed something
  // says so, and what it wrote may be what the cache holds: the cache goes (the passes that
  // rewrite a stream drop it at once, for their own later reads).
  DecodedStreamCache cache(doc);
  // Starts from the notices already present, so the passes before the cache existed do not trigger
  // a drop.
  size_t said = notices.size();
  auto settle = [&] {
    if (notices.size() != said) cache.drop();
    said = notices.size();
  };
  TARVIK_TRY(provenance_pass(doc, cache, notices));
  settle();
  TARVIK_TRY(orphan_widgets_pass(doc, options.removed, notices));
  settle();
  TARVIK_TRY(empty_form_pass(doc, cache, notices));
  settle();
  TARVIK_TRY(metadata_pass(doc, notices));
  settle();
  TARVIK_TRY(producer_flags_pass(doc, notices));
  settle();
  TARVIK_TRY(font_descriptor_pass(doc, notices));
  settle();
  TARVIK_TRY(sampled_functions_pass(doc, notices));
  settle();
  // Joining comes before the inline images because inline_images_pass tracks BT and ET within a
  // single stream: text opened in one part of a page and closed in another is seen correctly only
  // once the parts are one.
  TARVIK_TRY(joined_contents_pass(doc, cache, notices));
  settle();
  TARVIK_TRY(inline_images_pass(doc, cache, notices));
  settle();
  TARVIK_TRY(unused_xobjects_pass(doc, true, options.removed, cache, notices));
  settle();
  TARVIK_TRY(marked_content_pass(doc, cache, notices));
  settle();
  TARVIK_TRY(unused_xobjects_pass(doc, false, options.removed, cache, notices));
  // Dropped without asking settle: the second unused_xobjects_pass can remove entries and add no
  // notice, because the first one already gave it.
  cache.drop();
  TARVIK_TRY(omissions_pass(doc, notices));
  // Added without a condition, so a successful run returns at least this notice.
  notices.push_back(kTouchedInFull);
  return notices;
}

namespace {

// `pdf`: a ByteView or a SharedBuffer, as open_for_redaction takes them.
template <class Input>
DevOutput redact_clean(Input pdf, const DevCleanOptions& options) {
  DevOutput out;
  bool raster = !options.rasterised.empty();
  auto opened = open_for_redaction(std::move(pdf), raster ? OpeningChoice::Raster : OpeningChoice::Exact);
  if (!opened.ok()) {
    out.json = refusal_json(opened.error().code, opened.error().message);
    return out;
  }
  // A reference into opened, which therefore has to live until the document is written.
  PDFDocument& doc = opened->doc;
  // Asked before any edit, so a signed document is refused untouched.
  auto signed_doc = document_is_signed(doc, FieldOrder::FirstFieldFirst);
  if (!signed_doc.ok()) {
    out.json = refusal_json("PDF_UNSUPPORTED", signed_doc.error().message);
    return out;
  }
  if (*signed_doc && !options.allow_signature_removal) {
    out.json = refusal_json("PDF_SIGNED", kSignedRefusal);
    return out;
  }
  RemovedTextRecord record;
  bool signatures_removed = false;
  CleanupOptions cleanup;
  cleanup.index_repaired = opened->index_repaired;
  cleanup.remove_signatures = *signed_doc;
  cleanup.removed = &record;
  cleanup.signatures_removed = &signatures_removed;
  CodedResult<std::vector<std::string>> passes = std::vector<std::string>();
  if (raster) {
    RasterCleanup input;
    input.removed_text = options.removed_text;
    input.remove_signatures = *signed_doc;
    std::vector<uint32_t> pages = collect_page_refs(doc);
    for (uint32_t n : options.rasterised) {
      // Page numbers start at 1. Testing for 0 here keeps n - 1 below from wrapping around.
      if (n < 1 || n > pages.size()) {
        out.json = refusal_json("PDF_UNSUPPORTED", "This PDF has no readable page " + std::to_string(n) + ".");
        return out;
      }
      uint32_t page = pages[n - 1];
      // A page listed twice is handled once. A second round would record the empty stream set
      // below as if it were original content.
      if (std::find(input.pages.begin(), input.pages.end(), page) != input.pages.end()) continue;
      input.pages.push_back(page);
      // d and the pointers read from it lead into the page, so everything is recorded before the
      // two edits at the end of the loop.
      const Dict& d = doc.get(page)->dict_entries();
      const PDFObject& annots = dict_get(doc.objects, d, "Annots");
      if (annots.is_array())
        for (const PDFObject& a : annots.array_items())
          if (a.is_ref()) input.detached.push_back(a.ref().num);
      const PDFObject* contents = dict_lookup(d, "Contents");
      if (contents && contents->is_ref()) {
        // Records the array object as well as its streams: Contents 9 0 R holding [12 0 R 13 0 R]
        // gives 9, 12 and 13.
        input.original_content.push_back(contents->ref().num);
        const PDFObject& v = doc.resolve(*contents);
        if (v.is_array())
          for (const PDFObject& c : v.array_items())
            if (c.is_ref()) input.original_content.push_back(c.ref().num);
      } else if (contents && contents->is_array()) {
        for (const PDFObject& c : contents->array_items())
          if (c.is_ref()) input.original_content.push_back(c.ref().num);
      }
      remove_object_entry(doc, page, "Annots");
      set_object_entry(doc, page, "Contents", add_object(doc, PDFObject::stream(Dict{}, StreamData(Bytes{}))));
    }
    passes = rasterise_cleanup(doc, input);
    // rasterise_cleanup is given no pointer to this flag, so it is worked out here: signed on
    // opening, and the clean-up succeeded.
    signatures_removed = *signed_doc && passes.ok();
  } else {
    passes = run_cleanup_passes(doc, cleanup);
  }
  if (!passes.ok()) {
    out.json = refusal_json("PDF_UNSUPPORTED", passes.error().message);
    return out;
  }
  // Applies to the exact path only; with rasterised pages the option has no effect.
  if (options.final_metadata && !raster) {
    CodedStatus removed = remove_final_metadata(doc);
    if (!removed.ok()) {
      out.json = refusal_json("PDF_UNSUPPORTED", removed.error().message);
      return out;
    }
  }
  WriteOptions write;
  // The passes mostly cut entries, and collection is what leaves out the objects that nothing
  // reaches any more.
  write.garbage_collect = true;
  write.compress_streams = true;
  write.parity_serialisation = true;
  write.parity_deflate = true;
  auto written = write_document(doc, write);
  if (!written.ok()) {
    out.json = refusal_json("PDF_UNSUPPORTED", written.error().message);
    return out;
  }
  JsonValue v = JsonValue::object();
  v.append("ok", true);
  v.append("indexRepaired", opened->index_repaired);
  v.append("signaturesRemoved", signatures_removed);
  JsonValue notices = JsonValue::array();
  // The opener's notices come first, followed by those of the clean-up in the order it gave them.
  for (const std::string& n : opened->notices) notices.push_back(n);
  for (const std::string& n : *passes) notices.push_back(n);
  v.append("notices", std::move(notices));
  out.ok = true;
  out.json = v.serialize();
  out.pdf = std::move(written).value();
  return out;
}

}  // namespace

DevOutput dev_redact_clean(ByteView pdf, const DevCleanOptions& options) { return redact_clean(pdf, options); }

DevOutput dev_redact_clean(SharedBuffer pdf, const DevCleanOptions& options) {
  return redact_clean(std::move(pdf), options);
}

}  // namespace tarvik::redaction
