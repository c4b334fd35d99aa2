#include "render/font_face.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "fontdata/glyph_names.h"
#include "fontdata/std14.h"
#include "lib/utf8.h"

namespace tarvik {
namespace {

struct StandardFile {
  std::string_view name, file;
};
// The first row doubles as the fallback for unknown names, so the order matters there.
constexpr StandardFile kStandardFiles[] = {
    {"Helvetica", "LiberationSans-Regular.ttf"},        {"Helvetica-Bold", "LiberationSans-Bold.ttf"},
    {"Helvetica-Oblique", "LiberationSans-Italic.ttf"}, {"Helvetica-BoldOblique", "LiberationSans-BoldItalic.ttf"},
    {"Times-Roman", "LiberationSerif-Regular.ttf"},     {"Times-Bold", "LiberationSerif-Bold.ttf"},
    {"Times-Italic", "LiberationSerif-Italic.ttf"},     {"Times-BoldItalic", "LiberationSerif-BoldItalic.ttf"},
    {"Courier", "LiberationMono-Regular.ttf"},          {"Courier-Bold", "LiberationMono-Bold.ttf"},
    {"Courier-Oblique", "LiberationMono-Italic.ttf"},   {"Courier-BoldOblique", "LiberationMono-BoldItalic.ttf"},
};

std::string lower(std::string_view s) {
  std::string out(s);
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 may be.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool contains(const std::string& haystack, std::string_view needle) {
  return haystack.find(needle) != std::string::npos;
}

// `word` at the end of a word: followed by the end or by something other than a letter,
// digit or underscore.
bool at_word_end(const std::string& name, std::string_view word) {
  // A failed match does not end the search: in "vitality-ital" the first "ital" is followed by a
  // letter, the second ends the name.
  for (size_t at = name.find(word); at != std::string::npos; at = name.find(word, at + 1)) {
    size_t end = at + word.size();
    if (end >= name.size()) return true;
    unsigned char c = static_cast<unsigned char>(name[end]);
    if (!std::isalnum(c) && c != '_') return true;
  }
  return false;
}

// Drops the tag of a subset font, six capitals and a plus: "ABCDEF+Times" becomes "Times". A name
// with nothing after the plus is kept whole, so the result is not emptied.
std::string_view strip_subset(std::string_view name) {
  if (name.size() > 7 && name[6] == '+') {
    bool tag = true;
    for (size_t i = 0; i < 6; ++i) tag = tag && name[i] >= 'A' && name[i] <= 'Z';
    if (tag) name.remove_prefix(7);
  }
  return name;
}

// The outline as a path of cubic segments, in em, from program units through m and s.
Path path_of(const GlyphOutline& o, const FontMatrix& m, double sx, double sy) {
  Path p;
  // Index of the next unread coordinate. Each operator must find its numbers in coords: two for a
  // move or line, four for a quadratic, six for a cubic, none for a close.
  size_t c = 0;
  // The current point, already transformed. Every drawing operator updates it, because a quadratic
  // that follows needs its start to become a cubic.
  double cx = 0, cy = 0;
  auto X = [&](double x, double y) { return (m[0] * x + m[2] * y + m[4]) * sx; };
  auto Y = [&](double x, double y) { return (m[1] * x + m[3] * y + m[5]) * sy; };
  for (GlyphOutline::Op op : o.ops) {
    switch (op) {
      case GlyphOutline::Op::Move: {
        double x = o.coords[c], y = o.coords[c + 1];
        c += 2;
        cx = X(x, y);
        cy = Y(x, y);
        p.move_to(cx, cy);
        break;
      }
      case GlyphOutline::Op::Line: {
        double x = o.coords[c], y = o.coords[c + 1];
        c += 2;
        cx = X(x, y);
        cy = Y(x, y);
        p.line_to(cx, cy);
        break;
      }
      case GlyphOutline::Op::Quad: {
        double qx = X(o.coords[c], o.coords[c + 1]), qy = Y(o.coords[c], o.coords[c + 1]);
        double ex = X(o.coords[c + 2], o.coords[c + 3]), ey = Y(o.coords[c + 2], o.coords[c + 3]);
        c += 4;
        // The cubic's control points lie two thirds of the way to the quadratic's.
        p.curve_to(cx + 2.0 / 3 * (qx - cx), cy + 2.0 / 3 * (qy - cy), ex + 2.0 / 3 * (qx - ex),
                   ey + 2.0 / 3 * (qy - ey), ex, ey);
        cx = ex;
        cy = ey;
        break;
      }
      case GlyphOutline::Op::Cubic: {
        double x1 = X(o.coords[c], o.coords[c + 1]), y1 = Y(o.coords[c], o.coords[c + 1]);
        double x2 = X(o.coords[c + 2], o.coords[c + 3]), y2 = Y(o.coords[c + 2], o.coords[c + 3]);
        cx = X(o.coords[c + 4], o.coords[c + 5]);
        cy = Y(o.coords[c + 4], o.coords[c + 5]);
        c += 6;
        p.curve_to(x1, y1, x2, y2, cx, cy);
        break;
      }
      case GlyphOutline::Op::Close: p.close(); break;
    }
  }
  return p;
}

uint32_t first_code_point(std::string_view text) {
  // Zero stands for "no character" in the callers' tests.
  if (text.empty()) return 0;
  size_t pos = 0;
  return next_utf8(text, pos);
}

}  // namespace

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view standard_font_file(std::string_view standard_name) {
  for (const StandardFile& f : kStandardFiles)
    if (f.name == standard_name) return f.file;
  return kStandardFiles[0].file;
}

// Replaces the bytes of an asset of the same name, but a program already parsed from the old bytes
// stays in use.
void StandardFonts::put(std::string asset_name, Bytes bytes) { assets_[std::move(asset_name)] = std::move(bytes); }

// The pointer returned is owned by parsed_, so it must not outlive this object. Programs are kept
// by file, not by name, so unknown names share Helvetica's entry. Failures are not kept: a file
// put later is found on the next call.
RenderResult<const FontProgram*> StandardFonts::program(std::string_view standard_name) {
  bool known = false;
  // An unknown name still gets a file below, so this affects just the wording of the error.
  for (const StandardFile& f : kStandardFiles) known = known || f.name == standard_name;
  std::string_view file = standard_font_file(standard_name);
  auto hit = parsed_.find(file);
  if (hit != parsed_.end()) return hit->second.get();
  std::string asset = standard_font_asset_name(file);
  auto data = assets_.find(asset);
  std::optional<FontProgram> program;
  if (data != assets_.end()) {
    auto read = FontProgram::read(ByteView(data->second));
    // Anything but TrueType counts as missing.
    if (read.ok() && read->format() == FontProgramFormat::TrueType) program = std::move(read).value();
  }
  if (!program) {
    if (known)
      return fail(
          RenderError{JobErrorCode::ASSET_MISSING, "Required PDF engine asset is missing (font: " + asset + ")."});
    return fail(
        RenderError{JobErrorCode::ASSET_MISSING, "Standard font file missing for " + std::string(standard_name)});
  }
  auto shared = std::make_shared<const FontProgram>(std::move(*program));
  parsed_.emplace(std::string(file), shared);
  return shared.get();
}

namespace render {

FontFace::FontFace(SharedFont font, const PDFDocument& doc, const Dict* font_dict, StandardFonts* fonts)
    : font_(std::move(font)), fonts_(fonts) {
  const PdfFont& f = *font_;
  if (auto s = standard_font_name(f.base_font)) standard_ = std::string(*s);
  // The descriptor of the font, or of its descendant.
  const Dict* descriptor = nullptr;
  if (font_dict) {
    const Dict* d = font_dict;
    if (f.is_composite) {
      const PDFObject& kids = dict_get(doc.objects, *font_dict, "DescendantFonts");
      // A composite font keeps its descriptor in its descendant. If that resolves to something
      // without entries, d becomes null and the descriptor is left out.
      if (kids.is_array() && !kids.array_items().empty()) d = doc.resolve(kids.array_items()[0]).entries();
    }
    if (d) descriptor = dict_get(doc.objects, *d, "FontDescriptor").entries();
  }
  double flags = 0, weight = 0, stem = 0;
  if (descriptor) {
    flags = dict_get_number(doc.objects, *descriptor, "Flags").value_or(0);
    weight = dict_get_number(doc.objects, *descriptor, "FontWeight").value_or(0);
    stem = dict_get_number(doc.objects, *descriptor, "StemV").value_or(0);
    auto a = dict_get_number(doc.objects, *descriptor, "Ascent");
    auto d = dict_get_number(doc.objects, *descriptor, "Descent");
    // Zero is treated as absent. Descriptor values are in thousandths of an em, so 718 becomes
    // 0.718.
    if (a && std::isfinite(*a) && *a != 0) ascent_ = *a / 1000;
    if (d && std::isfinite(*d) && *d != 0) descent_ = *d / 1000;
    has_metrics_ = true;
  }
  if (standard_) {
    substitute_ = *standard_;
  } else {
    // Lower-cased once, so the words searched for below must be in lower case.
    std::string name = lower(strip_subset(f.base_font));
    int64_t fl = static_cast<int64_t>(flags);
    const char* family = "Helvetica";
    // Flag bits are those of the PDF font descriptor: 1 fixed pitch, 2 serif, 64 italic, 262144
    // force bold. Fixed pitch is tested first, so a name with both "mono" and "serif" becomes
    // Courier.
    if ((fl & 1) || contains(name, "courier") || contains(name, "mono") || contains(name, "consolas") ||
        contains(name, "menlo") || contains(name, "fixed")) {
      family = "Courier";
    } else if ((fl & 2) || contains(name, "times") || contains(name, "georgia") || contains(name, "garamond") ||
               contains(name, "cambria") || contains(name, "palatino") || contains(name, "serif") ||
               contains(name, "minion") || contains(name, "book") || contains(name, "roman") ||
               contains(name, "nimbusrom") || contains(name, "cmr") || contains(name, "computer") ||
               contains(name, "century") || contains(name, "bookman") || contains(name, "caslon") ||
               contains(name, "baskerville")) {
      family = "Times";
    }
    bool italic = (fl & 64) || contains(name, "italic") || contains(name, "oblique") || contains(name, "slanted") ||
                  at_word_end(name, "ital");
    // A plain word in the name overrules just the numeric hints: "Garamond-Light" with StemV 130
    // and no flags stays Times-Roman, while the bold flag or a bold word still wins.
    bool plain = contains(name, "regular") || contains(name, "light") || contains(name, "book") ||
                 contains(name, "roman") || contains(name, "normal");
    bool bold = (fl & 262144) || contains(name, "bold") || contains(name, "semibold") || contains(name, "demi") ||
                contains(name, "black") || contains(name, "heavy") || at_word_end(name, "medi") ||
                (!plain && (weight >= 600 || stem >= 120));
    // The result must be spelled exactly as in kStandardFiles, or the lookup would fall back to
    // Helvetica. Times alone has a suffix for its upright regular face.
    std::string face = family;
    if (face == "Times") {
      face += bold && italic ? "-BoldItalic" : bold ? "-Bold" : italic ? "-Italic" : "-Roman";
    } else {
      face += bold && italic ? "-BoldOblique" : bold ? "-Bold" : italic ? "-Oblique" : "";
    }
    substitute_ = face;
  }
  // The size limits are checked before the bytes are examined. When this holds, glyph() asks
  // offered_outline before anything else.
  if (!f.is_type3 && f.program && f.program->size() >= 4 && f.program->size() <= kMaxFontProgramBytes)
    offered_ = FontProgram::is_cff_or_type1(ByteView(*f.program));
}

const FontProgram* FontFace::embedded() {
  if (!embedded_read_) {
    embedded_read_ = true;
    if (font_->program && !font_->is_type3) {
      auto read = FontProgram::read(ByteView(*font_->program));
      if (read.ok()) embedded_ = std::move(read).value();
    }
  }
  return embedded_ ? &*embedded_ : nullptr;
}

std::optional<uint32_t> FontFace::glyph_by_name_rules(const FontProgram& p, std::string_view name) const {
  if (auto g = p.glyph_by_name(name)) return g;
  return std::nullopt;
}

// Has three outcomes: no value means the program declines and glyph() goes on with its own search;
// an empty outline means the glyph is known to be blank; otherwise the outline is in thousandths
// of an em. All three are cached under the CID or code.
std::optional<GlyphOutline> FontFace::offered_outline(uint64_t code, uint32_t cid) {
  uint64_t key = font_->is_composite ? cid : code;
  auto hit = offered_cache_.find(key);
  if (hit != offered_cache_.end()) return hit->second;
  const FontProgram* p = embedded();
  std::optional<uint32_t> glyph;
  bool decided = false;  // an answer other than "not offered"
  if (p) {
    if (font_->is_composite) {
      // Without CID keying the CID itself is the glyph id. Glyph 0 is dropped, but the question
      // still counts as decided, so the glyph is blank and not replaced.
      glyph = p->is_cid_keyed() ? p->glyph_for_cid(cid) : std::optional<uint32_t>(cid);
      if (glyph && *glyph == 0) glyph.reset();
      decided = true;
    } else {
      const std::optional<std::string>& name = font_->encoding[code & 0xFF];
      // The encoding asks for no glyph here, so none of the fallbacks may supply one.
      if (name && *name == ".notdef") {
        decided = true;
      } else {
        // From here the routes run from most to least specific, each tried when the ones before
        // found nothing: the name, the program's built-in encoding, a synonym, then a number in
        // the name.
        if (name) glyph = p->glyph_by_name(*name);
        if (!glyph) {
          auto own = p->builtin_glyph(static_cast<uint8_t>(code & 0xFF));
          if (own) {
            auto own_name = p->glyph_name(*own);
            if (!own_name || *own_name != ".notdef") glyph = own;
          }
        }
        if (!glyph && name) {
          // Another name with the same Unicode value.
          std::string text = glyph_name_to_unicode(*name);
          if (!text.empty()) {
            // Walks all glyph names, which the cache limits to once per code.
            for (uint32_t g = 0; g < p->glyph_count() && !glyph; ++g) {
              auto other = p->glyph_name(g);
              if (other && *other != *name && glyph_name_to_unicode(*other) == text) glyph = g;
            }
          }
        }
        if (!glyph && name) {
          // g12, glyph12, G12, cid12, c12, index12: the glyph with that id.
          for (std::string_view prefix : {"glyph", "index", "cid", "g", "G", "c"}) {
            // A short prefix can match a longer word, as "g" does in "glyph12", but the rest
            // "lyph12" then fails the digits test. At most nine digits are accepted, which fit 32
            // bits.
            if (name->size() > prefix.size() && name->compare(0, prefix.size(), prefix) == 0) {
              std::string digits = name->substr(prefix.size());
              if (digits.size() < 10 && digits.find_first_not_of("0123456789") == std::string::npos) {
                uint32_t id = static_cast<uint32_t>(std::stoul(digits));
                if (id < p->glyph_count()) glyph = id;
                break;
              }
            }
          }
        }
        // An OpenType CFF font without a match declines, leaving glyph() to try its character map;
        // a bare CFF or Type 1 program answers blank.
        decided = glyph.has_value() || p->format() != FontProgramFormat::OpenTypeCff;
      }
    }
  }
  std::optional<GlyphOutline> out;
  if (glyph && p) {
    auto outline = p->outline(*glyph);
    if (outline.ok() && !outline->empty()) {
      // In thousandths of an em.
      FontMatrix m = p->glyph_matrix(*glyph);
      GlyphOutline scaled;
      scaled.ops = outline->ops;
      // Coordinates come in x, y pairs. With a matrix scale of 1/2048, an x of 1024 becomes 500,
      // which glyph() turns into 0.5 em.
      for (size_t i = 0; i < outline->coords.size(); i += 2) {
        double x = outline->coords[i], y = outline->coords[i + 1];
        scaled.coords.push_back((m[0] * x + m[2] * y + m[4]) * 1000);
        scaled.coords.push_back((m[1] * x + m[3] * y + m[5]) * 1000);
      }
      out = std::move(scaled);
    }
  }
  if (!decided) {
    offered_cache_.emplace(key, std::nullopt);
    return std::nullopt;
  }
  if (!out) out = GlyphOutline();  // offered, answering none
  offered_cache_.emplace(key, out);
  return out;
}

double FontFace::advance_em(uint64_t code, uint32_t cid) const {
  // Composite fonts list widths by CID, simple ones by code; the scale brings glyph space to em.
  double w = font_->is_composite ? font_code_width(*font_, cid) : font_code_width(*font_, code);
  return w * font_glyph_space_scale(*font_);
}

// An answer with a path is drawn, one with neither path nor placeholder is blank, and one with the
// placeholder flag marks a visible glyph that has no outline.
RenderResult<FontFace::Answer> FontFace::glyph(uint64_t code, uint32_t cid, std::string_view text, bool space) {
  if (offered_) {
    auto outline = offered_outline(code, cid);
    if (outline) {
      if (outline->empty()) return Answer{};
      FontMatrix unit = {1, 0, 0, 1, 0, 0};
      return Answer{path_of(*outline, unit, 0.001, 0.001), false};
    }
  }
  uint32_t code_point = first_code_point(text);
  // The CID or code serves just this test for blanks; code_point stays zero without text. Testing
  // before a program is loaded means spaces don't fail when a standard font file is missing.
  uint32_t visible = code_point ? code_point : font_->is_composite ? cid : static_cast<uint32_t>(code);
  if (space || visible <= 32 || visible == 160) return Answer{};
  // The font's own program, or a standard one standing in for it.
  const FontProgram* program = embedded();
  bool own = program != nullptr;
  if (!program) {
    std::string name = !substitute_.empty() ? substitute_ : standard_ ? *standard_ : "Helvetica";
    if (font_->standard_name && substitute_.empty()) name = *font_->standard_name;
    // A missing standard font is an error, not a placeholder, whether the store lacks the file or
    // there is no store.
    auto standard =
        fonts_ ? fonts_->program(name)
               : RenderResult<const FontProgram*>(fail(RenderError{
                     JobErrorCode::ASSET_MISSING, "Required PDF engine asset is missing (font: " +
                                                      standard_font_asset_name(standard_font_file(name)) + ")."}));
    if (!standard.ok()) return std::move(standard).failure();
    program = *standard;
  }
  // The glyph: by glyph id (CID for composite fonts); else by the code point; else by the
  // CID, code or glyph id.
  auto try_glyph = [&](uint32_t g) -> std::optional<GlyphOutline> {
    // Glyph 0 is the missing-glyph shape, so it counts as not found. So does an empty outline,
    // which lets the next route try.
    if (g == 0 || g >= program->glyph_count()) return std::nullopt;
    auto o = program->outline(g);
    if (!o.ok() || o->empty()) return std::nullopt;
    return std::move(o).value();
  };
  std::optional<GlyphOutline> outline;
  std::optional<uint32_t> chosen;
  if (own) {
    uint32_t gid = 0;
    if (font_->is_composite) {
      gid = cid;
      if (font_->cid_to_gid_map) {
        const Bytes& map = *font_->cid_to_gid_map;
        size_t at = size_t{cid} * 2;
        // The map holds two bytes per CID, high byte first: CID 5 reads bytes 10 and 11, and 01 2C
        // there means glyph 300. A CID past the end gives 0, which is not found.
        gid = at + 1 < map.size() ? (uint32_t{map[at]} << 8 | map[at + 1]) : 0;
      }
    } else {
      uint8_t c = static_cast<uint8_t>(code & 0xFF);
      const std::optional<std::string>& name = font_->encoding[c];
      bool symbolic = (static_cast<int64_t>(font_->flags) & 4) != 0;
      if (program->has_unicode_map()) {
        uint32_t from_name = 0;
        // In a symbolic font the names say little about the character map, so the code itself is
        // looked up first.
        if (name && !symbolic) {
          std::string u = glyph_name_to_unicode(*name);
          if (!u.empty()) from_name = program->glyph_for_code_point(first_code_point(u));
        }
        gid = from_name;
        if (!gid) gid = program->glyph_for_code_point(c);
        // Symbol fonts often map their codes into the private use area from U+F000, so code 0x41
        // is also sought as U+F041.
        if (!gid) gid = program->glyph_for_code_point(0xF000u | c);
      }
      if (!gid && name) gid = program->glyph_by_name(*name).value_or(0);
      // With no character map and no matching name, the code is taken as the glyph id.
      if (!gid && !program->has_unicode_map()) gid = c;
    }
    outline = try_glyph(gid);
    if (outline) chosen = gid;
  } else if (code_point) {
    // A standard program: the glyph of the character.
    outline = try_glyph(program->glyph_for_code_point(code_point));
  }
  if (!outline && code_point && program->has_unicode_map())
    outline = try_glyph(program->glyph_for_code_point(code_point));
  if (!outline && own) {
    // Last resort for an embedded program: the CID, then the code, as glyph ids. The comparison is
    // made in 64 bits, so a large code is not cut down to a valid id.
    for (uint64_t g : {uint64_t{cid}, code}) {
      if (g < program->glyph_count()) outline = try_glyph(static_cast<uint32_t>(g));
      if (outline) break;
    }
  }
  if (!outline) return Answer{std::nullopt, true};
  double upem = program->units_per_em();
  // A units-per-em of zero would divide by zero, so a thousand units is assumed.
  double s = upem > 0 ? 1 / upem : 0.001;
  FontMatrix m = {1, 0, 0, 1, 0, 0};
  if (program->format() != FontProgramFormat::TrueType) {
    // A CFF or Type 1 program through its own matrix, in em.
    m = program->glyph_matrix(chosen.value_or(0));
    s = 1;
  }
  double sy = s;
  if (!own) {
    double above = std::min(has_metrics_ ? ascent_ : 0.72, 0.72);
    double below = std::max(has_metrics_ ? descent_ : -0.2, -0.2);
    if (auto range = outline->y_range()) {
      double hi = (*range)[1] * s, lo = (*range)[0] * s;
      if (hi > above && hi > 0) sy = std::min(sy, above / (*range)[1]);
      // Taking the minimum keeps the stronger squeeze when both ends stick out; one factor serves
      // the whole glyph, so the baseline stays at zero.
      if (lo < below && lo < 0) sy = std::min(sy, below / (*range)[0]);
    }
  }
  return Answer{path_of(*outline, m, s, sy), false};
}

}  // namespace render
}  // namespace tarvik
