// tarvik-dev render FILE PAGES [--dpi N | --scale S | --matrix a,b,c,d,e,f] [--gray]
// [--alpha] [--no-annots] [--fonts DIR] [--password PW] [-o OUT]: renders pages (N, N-M
// or all) and writes PPM, PGM or, with alpha, PAM (OUT holds %d for more than one page).
// The Liberation files of DIR (the twelve standard names) stand for the standard fonts.
// One JSON line per page: page, width, height, x, y, components, alpha, skipped (kind,
// reason); a failing page gives page and error (code, message) and the exit status is 1.
// Without -o the pages are rendered and discarded (for timing).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "assets/assets.h"
#include "command.h"
#include "crypto/security.h"
#include "lib/json.h"
#include "page/page.h"
#include "pam.h"
#include "parser/load.h"
#include "render/page_render.h"

namespace tarvik::dev {
namespace {

// Renders a range of pages from one PDF and reports on each as a line of JSON, with an image file
// beside it when an output name is given. run parses the options into RenderOptions, loads and if
// needed decrypts the document, turns the page argument into a range and then renders page by
// page. The fonts and the cache are shared by the whole run through pointers in the options, so
// both must live until the last page is done. A page that fails to render is reported in its line
// and the loop goes on, while a failed write ends the run.
const char* kUsage =
    "render FILE PAGES [--dpi N | --scale S | --matrix a,b,c,d,e,f] [--gray] [--alpha] [--no-annots] "
    "[--fonts DIR] [--password PW] [-o OUT]";

// Accepts the text only if strtod consumes it to the end, so "150dpi" fails at the "d". The finite
// check turns away "inf", "nan" and overflowing values such as "1e999". out is overwritten even
// when the result is false.
bool parse_double(const std::string& s, double& out) {
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return !s.empty() && *end == 0 && std::isfinite(out);
}

// The format follows the pixmap and not the file extension: PAM with alpha, P5 for one component
// without it, otherwise P6. A pixmap without pixels still gets its header and counts as written.
bool write_pnm(const std::string& path, const Pixmap& p) {
  if (p.has_alpha()) return write_pam(path, p.pixels().data(), p.width(), p.height(), p.components());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P%c\n%d %d\n255\n", p.components() == 1 ? '5' : '6', p.width(), p.height());
  bool ok = p.pixels().empty() || std::fwrite(p.pixels().data(), 1, p.pixels().size(), f) == p.pixels().size();
  return std::fclose(f) == 0 && ok;
}

// Replaces the first "%d" by hand instead of using the pattern as a printf format, so other
// percent signs stay as they are. For example, "p%d.ppm" with page 12 gives "p12.ppm".
std::string out_name(const std::string& pattern, uint64_t page) {
  size_t at = pattern.find("%d");
  if (at == std::string::npos) return pattern;
  return pattern.substr(0, at) + std::to_string(page) + pattern.substr(at + 2);
}

int run(const Args& args) {
  std::string file, pages_text, out, fonts_dir, password;
  RenderOptions options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    bool has = i + 1 < args.size();
    double v = 0;
    if (a == "--dpi" && has && parse_double(args[i + 1], v) && v > 0) {
      // PDF user space has 72 units to the inch, so 144 dpi becomes a scale of 2 on both axes.
      // --dpi, --scale and --matrix set the same field, and the last one given wins.
      options.matrix = {v / 72, 0, 0, v / 72, 0, 0};
      ++i;
    } else if (a == "--scale" && has && parse_double(args[i + 1], v) && v > 0) {
      options.matrix = {v, 0, 0, v, 0, 0};
      ++i;
    } else if (a == "--matrix" && has) {
      std::string m = args[++i];
      Matrix mx{};
      size_t pos = 0;
      for (int k = 0; k < 6; ++k) {
        size_t comma = m.find(',', pos);
        std::string part = m.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
        if (!parse_double(part, mx[k])) return usage_error(kUsage);
        // The first five numbers must each be followed by a comma. "1,0,0,1" stops at its fourth
        // number, where no comma is found, and gives the usage error.
        if (k < 5 && comma == std::string::npos) return usage_error(kUsage);
        // After a sixth number with no comma behind it, comma is npos and this sum wraps to 0. The
        // loop ends there, so pos is not read again.
        pos = comma + 1;
      }
      options.matrix = mx;
    } else if (a == "--gray") {
      options.space = PixmapSpace::Gray;
    } else if (a == "--alpha") {
      options.alpha = true;
    } else if (a == "--no-annots") {
      options.annotations = false;
    } else if (a == "--fonts" && has) {
      fonts_dir = args[++i];
    } else if (a == "--password" && has) {
      password = args[++i];
    } else if (a == "-o" && has) {
      out = args[++i];
    } else if (file.empty()) {
      file = a;
    } else if (pages_text.empty()) {
      pages_text = a;
    } else {
      return usage_error(kUsage);
    }
  }
  if (file.empty() || pages_text.empty()) return usage_error(kUsage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(file, data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  StandardFonts fonts;
  if (!fonts_dir.empty()) {
    for (std::string_view name : kStandardFontFiles) {
      std::vector<uint8_t> bytes;
      std::string ignored;
      if (read_file(fonts_dir + "/" + std::string(name), bytes, ignored))
        fonts.put(standard_font_asset_name(name), Bytes(bytes.begin(), bytes.end()));
    }
  }
  options.fonts = &fonts;
  auto loaded = load_document(std::make_shared<const Bytes>(std::move(data)));
  if (!loaded.ok()) {
    std::fprintf(stderr, "%s\n", load_error_message(loaded.error()).c_str());
    return 1;
  }
  PDFDocument& doc = loaded.value();
  // Decryption changes doc in place, so it has to come before the pages are listed and rendered. A
  // failure in these steps prints nothing here, and the run continues with the page list.
  if (doc.encrypted) {
    auto info = read_encryption_info(doc);
    if (info.ok() && info->has_value()) {
      if (auto auth = authenticate_password(**info, password)) {
        (void)decrypt_document(doc, auth->key, (*info)->encrypt_object_number);
      }
    }
  }
  std::vector<uint32_t> pages = collect_page_refs(doc);
  RenderCache cache;  // after doc and fonts, so it goes first
  options.cache = &cache;
  // With "all" these bounds stand. A document with no pages then has first 1 and last 0, and ends
  // in the "no such page" answer below.
  uint64_t first = 1, last = pages.size();
  if (pages_text != "all") {
    size_t dash = pages_text.find('-');
    char* end = nullptr;
    // strtoull stops at the dash, so "3-7" gives 3 here and 7 from the text after the dash, while
    // "5" gives 5 for both. Text without leading digits gives 0, which the check below refuses, as
    // it does a reversed range such as "7-3".
    first = std::strtoull(pages_text.c_str(), &end, 10);
    last = first;
    if (dash != std::string::npos) last = std::strtoull(pages_text.c_str() + dash + 1, &end, 10);
    if (first == 0 || last < first) return usage_error(kUsage);
  }
  // This tests the range as asked for, before it is cut to the document's length. "1-9" therefore
  // needs "%d" in the name even for a document of one page; without it, pages would overwrite one
  // another.
  if (!out.empty() && last > first && out.find("%d") == std::string::npos) return usage_error(kUsage);
  int status = 0;
  if (first > pages.size()) {
    // A page the document does not have (or a document whose pages cannot be read) fails
    // like a page that does not render.
    JsonValue line = JsonValue::object();
    line.append("page", JsonValue(first));
    JsonValue e = JsonValue::object();
    e.append("code", JsonValue(std::string("INVALID_INPUT")));
    e.append("message", JsonValue(std::string("no such page")));
    line.append("error", std::move(e));
    std::string text = line.serialize() + "\n";
    (void)write_stdout(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return 1;
  }
  // A range that runs past the end is cut short without an error: "2-50" on ten pages renders 2 to
  // 10. Page numbers count from 1, the vector from 0.
  for (uint64_t n = first; n <= last && n <= pages.size(); ++n) {
    JsonValue line = JsonValue::object();
    line.append("page", JsonValue(n));
    auto rendered = render_page(doc, pages[n - 1], options);
    if (!rendered.ok()) {
      JsonValue e = JsonValue::object();
      e.append("code", JsonValue(std::string(job_error_code_name(rendered.error().code))));
      e.append("message", JsonValue(rendered.error().message));
      line.append("error", std::move(e));
      status = 1;
    } else {
      const Pixmap& p = rendered->pixmap;
      line.append("width", JsonValue(p.width()));
      line.append("height", JsonValue(p.height()));
      line.append("x", JsonValue(p.x()));
      line.append("y", JsonValue(p.y()));
      line.append("components", JsonValue(p.components()));
      line.append("alpha", JsonValue(p.has_alpha()));
      JsonValue skipped = JsonValue::array();
      for (const SkipRecord& s : rendered->skipped) {
        JsonValue r = JsonValue::object();
        r.append("kind", JsonValue(s.kind));
        r.append("reason", JsonValue(s.reason));
        skipped.push_back(std::move(r));
      }
      line.append("skipped", std::move(skipped));
      // The image is written before the page's line is printed, so with -o a line with width and
      // height means that the file was written.
      if (!out.empty() && !write_pnm(out_name(out, n), p)) {
        std::fprintf(stderr, "cannot write %s\n", out_name(out, n).c_str());
        return 1;
      }
    }
    std::string text = line.serialize();
    text.push_back('\n');
    if (!write_stdout(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return 1;
  }
  return status;
}

const DevCommand kRender("render", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
