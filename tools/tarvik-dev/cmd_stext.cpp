// tarvik-dev stext FILE PAGES [--password PW] [--fresh]: each page's structured text as one JSON
// line: page, width, height, the flags noText, unmappedCharacters, hiddenOrClippedText,
// and lines (bbox or null, rtl, vertical, text in reading order, chars: c, x, y, quad of
// eight numbers, rtl), numbers with at most six decimals. PAGES is N or N-M (1-based) or
// "all"; the pages are those the text jobs read (the page tree as the job frame lists it).
// The pages are read as the jobs read them, fonts kept from page to page; --fresh reads
// each on its own; --hidden keeps hidden, off-page and clipped glyphs as characters.
// A page whose text cannot be read prints page and error. Exit 0 unless the file cannot
// be read or loaded.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "command.h"
#include "crypto/security.h"
#include "job/pages.h"
#include "lib/json.h"
#include "parser/load.h"
#include "structured_text/structured_text.h"

namespace tarvik::dev {
namespace {

constexpr const char* kUsage = "stext FILE PAGES [--password PW] [--fresh] [--hidden]";

bool parse_number(const std::string& text, uint64_t& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (*end || errno || v == 0) return false;
  out = v;
  return true;
}

bool parse_pages(const std::string& text, uint64_t& first, uint64_t& last) {
  if (text == "all") {
    first = 1;
    last = UINT64_MAX;
    return true;
  }
  size_t dash = text.find('-');
  if (dash == std::string::npos) {
    if (!parse_number(text, first)) return false;
    last = first;
    return true;
  }
  return parse_number(text.substr(0, dash), first) && parse_number(text.substr(dash + 1), last) && first <= last;
}

void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.6f", v);
  std::string_view text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  if (text.find('.') != std::string_view::npos) {
    while (text.back() == '0') text.remove_suffix(1);
    if (text.back() == '.') text.remove_suffix(1);
  }
  if (text == "-0") text = "0";
  out += text;
}

void append_page(std::string& out, const StructuredText& st) {
  out += ",\"noText\":";
  out += st.no_text ? "true" : "false";
  out += ",\"unmappedCharacters\":";
  out += st.unmapped_characters ? "true" : "false";
  out += ",\"hiddenOrClippedText\":";
  out += st.hidden_or_clipped_text ? "true" : "false";
  out += ",\"lines\":[";
  for (size_t l = 0; l < st.lines.size(); ++l) {
    const TextLine& line = st.lines[l];
    if (l) out += ',';
    out += "{\"bbox\":";
    if (line.bbox) {
      out += '[';
      append_number(out, line.bbox->x0);
      out += ',';
      append_number(out, line.bbox->y0);
      out += ',';
      append_number(out, line.bbox->x1);
      out += ',';
      append_number(out, line.bbox->y1);
      out += ']';
    } else {
      out += "null";
    }
    out += line.rtl ? ",\"rtl\":true" : ",\"rtl\":false";
    out += line.vertical ? ",\"vertical\":true" : ",\"vertical\":false";
    std::string text;
    for (size_t i : line_reading_order(line)) text += line.chars[i];
    out += ",\"text\":";
    json_quote(out, text);
    out += ",\"chars\":[";
    for (size_t i = 0; i < line.chars.size(); ++i) {
      if (i) out += ',';
      out += "{\"c\":";
      json_quote(out, line.chars[i]);
      const double* g = line.geometry.data() + 10 * i;
      out += ",\"x\":";
      append_number(out, g[0]);
      out += ",\"y\":";
      append_number(out, g[1]);
      out += ",\"quad\":[";
      for (size_t k = 2; k < 10; ++k) {
        if (k > 2) out += ',';
        append_number(out, g[k]);
      }
      out += line.rtl_flags[i] ? "],\"rtl\":true}" : "],\"rtl\":false}";
    }
    out += "]}";
  }
  out += "]}\n";
}

int run(const Args& args) {
  std::string file, pages_text, password;
  bool fresh = false, hidden = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--password" && i + 1 < args.size()) {
      password = args[++i];
    } else if (args[i] == "--fresh") {
      fresh = true;
    } else if (args[i] == "--hidden") {
      hidden = true;
    } else if (file.empty()) {
      file = args[i];
    } else if (pages_text.empty()) {
      pages_text = args[i];
    } else {
      return usage_error(kUsage);
    }
  }
  uint64_t first = 0, last = 0;
  if (file.empty() || !parse_pages(pages_text, first, last)) return usage_error(kUsage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(file, data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto loaded = load_document(std::make_shared<const Bytes>(std::move(data)));
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", load_error_message(loaded.error()).c_str());
    return 1;
  }
  PDFDocument& doc = loaded.value();
  if (doc.encrypted) {
    auto info = read_encryption_info(doc);
    if (info.ok() && info->has_value()) {
      if (auto auth = authenticate_password(**info, password)) {
        (void)decrypt_document(doc, auth->key, (*info)->encrypt_object_number);
      }
    }
  }
  auto listed = collect_job_pages(doc);
  if (!listed.ok()) {
    std::fprintf(stderr, "%s\n", listed.error().message.c_str());
    return 1;
  }
  StructuredTextOptions options;
  options.include_hidden = hidden;
  StructuredTextReader reader(doc, options);
  for (uint64_t n = first; n <= listed->size() && n <= last; ++n) {
    const Dict& page = (*listed)[n - 1].entries;
    DisplaySpace display = display_space(page_geometry(doc.objects, page));
    std::string out = "{\"page\":" + std::to_string(n);
    auto text = fresh ? StructuredTextReader(doc, options).read(page) : reader.read(page);
    if (!text.ok()) {
      out += ",\"error\":";
      json_quote(out, text.error());
      out += "}\n";
    } else {
      out += ",\"width\":";
      append_number(out, display.width);
      out += ",\"height\":";
      append_number(out, display.height);
      append_page(out, *text);
    }
    if (!write_stdout(reinterpret_cast<const uint8_t*>(out.data()), out.size())) return 1;
  }
  return 0;
}

const DevCommand kStext("stext", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
