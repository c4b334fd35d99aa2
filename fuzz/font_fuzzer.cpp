// Fonts of a document as page text meets them: the load (decrypted with the empty
// password when it opens), each page's fonts and those of its form XObjects loaded, and
// every font asked for the codes of the strings the page's content shows. Font
// dictionaries that no page reaches are loaded too, so that damaged files still bring
// theirs. Page 1 is walked as page text walks it, soft masks included.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "content_lexer/content_lexer.h"
#include "content_lexer/content_walker.h"
#include "crypto/security.h"
#include "filters/filters.h"
#include "font_codes.h"
#include "page/page.h"
#include "parser/load.h"
#include "pdffont/pdffont.h"
#include "walk_visitor.h"

namespace {

using namespace tarvik;

constexpr size_t kMaxPages = 16;
constexpr size_t kMaxFonts = 48;
constexpr size_t kMaxTokens = 50000;
constexpr size_t kMaxShownBytes = 16384;  // per font

struct Work {
  const PDFDocument& doc;
  std::set<uint32_t> seen_fonts;  // object numbers
  size_t fonts = 0;
};

// The bytes of the strings the content shows (Tj, TJ, ', " and anything else: every string).
Bytes shown_strings(ByteView content) {
  Bytes out;
  ContentLexer lexer(content);
  for (size_t n = 0; n < kMaxTokens && out.size() < kMaxShownBytes; ++n) {
    auto token = lex_content_token(lexer, 0);
    if (!token.ok() || token->kind == ContentTokenKind::End) break;
    const ContentOperand& op = token->operand;
    if (op.is_str()) out.insert(out.end(), op.bytes.begin(), op.bytes.end());
    if (op.is_array()) {
      for (const ContentOperand& item : op.array) {
        if (item.is_str()) out.insert(out.end(), item.bytes.begin(), item.bytes.end());
      }
    }
  }
  return out;
}

void use_font(Work& work, const PDFObject& value, ByteView shown, std::optional<uint32_t> number) {
  if (value.is_ref()) number = value.ref().num;
  const Dict* dict = resolve(work.doc.objects, value).entries();
  if (!dict || work.fonts >= kMaxFonts || (number && !work.seen_fonts.insert(*number).second)) return;
  ++work.fonts;
  auto font = load_font(work.doc, *dict);
  if (!font.ok()) return;
  fuzz::show_all_codes(*font, shown);
}

void use_resources(Work& work, const Dict& resources, ByteView shown, bool forms) {
  const ObjectTable& objects = work.doc.objects;
  if (const Dict* fonts = dict_get(objects, resources, "Font").entries()) {
    for (const DictEntry& e : *fonts) use_font(work, e.value, shown, std::nullopt);
  }
  if (!forms) return;
  // Form XObjects one level down, with their own content.
  const Dict* xobjects = dict_get(objects, resources, "XObject").entries();
  if (!xobjects) return;
  for (const DictEntry& e : *xobjects) {
    const PDFObject& form = resolve(objects, e.value);
    if (!form.is_stream() || !dict_get(objects, *form.entries(), "Subtype").is_name("Form")) continue;
    const Dict* inner = dict_get(objects, *form.entries(), "Resources").entries();
    if (!inner) continue;
    auto content = decoded_stream_data(work.doc, form);
    Bytes strings = content.ok() ? shown_strings(*content) : Bytes();
    use_resources(work, *inner, strings, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto loaded = load_document(ByteView(data, size));
  if (!loaded.ok()) return 0;
  PDFDocument& doc = loaded.value();
  if (doc.encrypted) {
    auto info = read_encryption_info(doc);
    if (!info.ok() || !info->has_value()) return 0;
    auto auth = authenticate_password(**info, "");
    if (!auth || !decrypt_document(doc, auth->key, (*info)->encrypt_object_number).ok()) return 0;
  }
  SharedFont fallback;
  fuzz::show_codes(*default_font(fallback), ByteView(data, std::min<size_t>(size, 256)));

  Work work{doc, {}, 0};
  std::vector<uint32_t> pages = collect_page_refs(doc);
  if (!pages.empty()) {
    const PDFObject* page = doc.get(pages[0]);
    if (page && page->entries()) {
      auto content = page_contents(doc, *page->entries());
      std::optional<Dict> resources = page_resources(doc.objects, *page->entries());
      if (content.ok()) {
        fuzz::TouchingVisitor visitor;
        WalkState state(doc, true);
        (void)walk_content(state, ByteView(*content), resources ? &*resources : nullptr, Matrix{1, 0, 0, 1, 0, 0},
                           visitor);
        fuzz::check(state.active_forms.empty());
      }
    }
  }
  for (size_t i = 0; i < pages.size() && i < kMaxPages; ++i) {
    const PDFObject* page = doc.get(pages[i]);
    if (!page || !page->entries()) continue;
    auto content = page_contents(doc, *page->entries());
    Bytes strings = content.ok() ? shown_strings(*content) : Bytes();
    if (auto resources = page_resources(doc.objects, *page->entries())) use_resources(work, *resources, strings, true);
  }
  for (const auto& [num, entry] : doc.objects) {
    if (work.fonts >= kMaxFonts) break;
    const Dict* dict = entry.object.entries();
    if (dict && dict_get(doc.objects, *dict, "Type").is_name("Font")) use_font(work, entry.object, {}, num);
  }
  return 0;
}
