// DrawDevice's text: glyph outlines cached per face and glyph, axis-aligned glyphs drawn
// from cached coverage spans (per exact size and vertical sixteenth of a pixel), the rest filled
// as paths; placeholders for visible glyphs without an outline; text clips and stroked
// text.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "content_lexer/content_walker.h"
#include "render/clip.h"
#include "render/draw_device.h"
#include "render/font_face.h"

namespace tarvik {

using render::EdgeList;
using render::GlyphPath;

namespace {

constexpr const char* kPlaceholder = "a glyph without an outline was drawn as a placeholder";
constexpr size_t kMaxSpanEdges = 512;
constexpr double kMaxSpanBox = 128;
// A box 128 pixels high can touch 129 rows, as from 0.5 to 128.5, so this lies just above the box
// limit.
constexpr int kMaxSpanRows = 130;
constexpr size_t kMaxSpanNumbers = 65536;

// Decodes the first character of the glyph's text from UTF-8: C3 A9 gives 3 << 6 | 0x29 = 0xE9.
// Without text the CID or code stands in. The placeholder uses just the parity of the result.
uint32_t glyph_code_point(const TextGlyph& g) {
  const std::string& s = g.text;
  if (!s.empty()) {
    auto c = static_cast<unsigned char>(s[0]);
    if (c < 0x80) return c;
    int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    uint32_t v = c & (0x3F >> (len - 1));
    for (int i = 1; i < len && i < static_cast<int>(s.size()); ++i)
      v = v << 6 | (static_cast<unsigned char>(s[i]) & 0x3F);
    return v;
  }
  return g.font && g.font->is_composite ? g.cid : static_cast<uint32_t>(g.code);
}

// Rejects NaN and infinity as well as size. With a limit of 16 em and a scale of at most 4096, a
// cacheable outline stays within 65536 pixels of its origin.
bool finite_path(const Path& p, double limit) {
  for (double v : p.points())
    if (!std::isfinite(v) || std::fabs(v) > limit) return false;
  return true;
}

uint64_t path_bytes(const Path& p) { return 8 * p.points().size() + p.verbs().size() + 64; }

uint64_t row_entry_bytes(const render::GlyphSpans& spans) { return 8 * spans.xs.size() + 8 * spans.rows.size() + 128; }

// Row keys hold scales as bit patterns, so sizes that differ in the last bit get spans of their
// own.
uint64_t bits_of(double v) {
  uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

}  // namespace

// The placeholder of a visible glyph without an outline: a stem and a bar (top for an
// even code point, bottom for an odd one), in em.
static Path placeholder_path(const TextGlyph& g) {
  double adv = g.advance;
  // Written as "not greater than zero" so that NaN also falls through to the face's width, and
  // then to 0.55.
  if (!(adv > 0) && g.face) adv = g.face->advance_em(g.code, g.cid);
  if (!(adv > 0) || !std::isfinite(adv)) adv = 0.55;
  double s = std::clamp(adv, 0.25, 1.0);
  Path p;
  // The 0.08 floor keeps the stem visible in narrow glyphs: at s = 0.25 the formula gives 0.0735.
  // Stem and top bar both end at 0.68 (0.05 + 0.63 and 0.54 + 0.14).
  p.rect(0.08 * s, 0.05, std::max(0.08, 0.84 * s * 0.35), 0.63);
  double bar_y = glyph_code_point(g) % 2 ? 0.05 : 0.54;
  p.rect(0.08 * s, bar_y, 0.84 * s, 0.14);
  return p;
}

// Null means there is nothing to draw: either the glyph has no face, or the face failed and the
// error was passed to set_fatal. Failures are not cached; placeholders and blank glyphs are.
std::shared_ptr<const GlyphPath> DrawDevice::glyph_path(const TextGlyph& glyph) {
  if (!glyph.face) return nullptr;
  uint64_t key = glyph.font && glyph.font->is_composite ? glyph.cid : glyph.code;
  auto map_key = std::make_pair(static_cast<const void*>(glyph.face.get()), key);
  render::GlyphCache& cache = *glyphs_;
  auto hit = cache.paths.find(map_key);
  if (hit != cache.paths.end()) return hit->second.path;
  // glyph() is not const, since it parses the font program at first use and fills the face's own
  // cache; hence the cast.
  auto answer = const_cast<render::FontFace&>(*glyph.face).glyph(glyph.code, glyph.cid, glyph.text, glyph.space);
  if (!answer.ok()) {
    set_fatal(answer.error());
    return nullptr;
  }
  auto gp = std::make_shared<GlyphPath>();
  // The counter is not reset when the paths are cleared, so spans cached under an old id can't be
  // taken for those of another outline.
  gp->id = ++cache.path_ids;
  if (answer->path) {
    gp->path = std::move(*answer->path);
    gp->cacheable = finite_path(gp->path, 16);
  } else {
    gp->placeholder = answer->placeholder;
  }
  uint64_t bytes = path_bytes(gp->path);
  // Over budget the whole map is dropped; callers keep their outlines through the shared pointer.
  // A single outline above the budget is still stored, alone.
  if (cache.path_bytes + bytes > render::kGlyphPathBytes) {
    cache.paths.clear();
    cache.path_bytes = 0;
  }
  // The face is stored beside the outline because the key holds just its address, which must not
  // pass to another face while the entry lives.
  cache.paths.emplace(map_key, render::GlyphCache::PathEntry{glyph.face, gp});
  cache.path_bytes += bytes;
  return gp;
}

void DrawDevice::placeholder(const TextGlyph& glyph, const Matrix& ctm, const double rgb[3], double alpha,
                             EdgeList* clip) {
  Path p = placeholder_path(glyph);
  Matrix m = device_matrix(concat_matrix(glyph.trm, ctm));
  // In clip mode colour and alpha go unread, which lets glyph_edges pass null and zero.
  if (clip) {
    EdgeList edges;
    render::flatten_fill(p, m, edges);
    for (const auto& e : edges.edges) clip->add(e.x0, e.y0, e.x1, e.y1);
    return;
  }
  EdgeList edges;
  render::flatten_fill(p, m, edges);
  fill_edges(edges, false, rgb, alpha);
}

void DrawDevice::fill_glyph(const TextGlyph& glyph, const Matrix& ctm, const double rgb[3], double alpha) {
  auto gp = glyph_path(glyph);
  if (!gp) return;
  if (gp->placeholder) {
    skip("text", kPlaceholder);
    placeholder(glyph, ctm, rgb, alpha, nullptr);
    return;
  }
  if (gp->path.empty()) return;
  Matrix c = device_matrix(concat_matrix(glyph.trm, ctm));
  bool finite = true;
  // NaN needs its own test: the size comparisons below are false for it and would let it through
  // to the cache key and the integer casts.
  for (double v : c) finite = finite && std::isfinite(v);
  if (!gp->cacheable || !finite || c[1] != 0 || c[2] != 0 || std::fabs(c[0]) > 4096 || std::fabs(c[3]) > 4096 ||
      std::fabs(c[4]) > 65536 || std::fabs(c[5]) > 65536) {
    EdgeList edges;
    render::flatten_fill(gp->path, c, edges);
    fill_edges(edges, false, rgb, alpha);
    return;
  }
  // The baseline is rounded to a sixteenth of a pixel: 10.47 becomes 10.5, so row 10, phase 0.5
  // and key phase 8. Flooring keeps the phase positive above the page too: -0.25 is row -1, phase
  // 0.75.
  double snapped = std::floor(c[5] * 16 + 0.5) / 16;
  double row = std::floor(snapped), phase = snapped - row;
  render::GlyphRowKey key{gp->id, bits_of(c[0]), bits_of(c[3]), static_cast<int>(phase * 16)};
  render::GlyphCache& cache = *glyphs_;
  std::shared_ptr<const render::GlyphSpans> spans;
  auto* found = cache.row_index.find(key);
  if (found) {
    // Moves the entry to the recently used end; eviction takes from the front. Splicing keeps list
    // iterators valid, so the index needs no update.
    cache.row_lru.splice(cache.row_lru.end(), cache.row_lru, *found);
    spans = (*found)->second;
  } else {
    auto made = std::make_shared<render::GlyphSpans>();
    EdgeList edges;
    // Made at x = 0 with just the vertical phase applied, so one entry serves any horizontal
    // position and any whole row.
    render::flatten_fill(gp->path, Matrix{c[0], 0, 0, c[3], 0, phase}, edges);
    if (!edges.empty() && edges.edges.size() <= kMaxSpanEdges && edges.x1 - edges.x0 <= kMaxSpanBox &&
        edges.y1 - edges.y0 <= kMaxSpanBox && std::ceil(edges.y1) - std::floor(edges.y0) <= kMaxSpanRows) {
      made->samples = render::sample_count(edges.edges.size());
      bool over = false;
      // Gathered in the device's scratch, then copied once at their size.
      std::vector<render::GlyphSpans::Row>& rows = span_rows_;
      std::vector<double>& xs = span_xs_;
      rows.clear();
      xs.clear();
      render::scan_edges(
          edges, false, made->samples, static_cast<int>(std::floor(edges.y0)), static_cast<int>(std::ceil(edges.y1)),
          scratch_,
          [&](int r, double x0, double x1) {
            // Three numbers a span, as the bound has always been counted.
            if (3 * (xs.size() / 2) + 3 > kMaxSpanNumbers) {
              // Reached when a span would follow the 21845th (3 * 21845 = 65535); the partial
              // result is then dropped and the glyph filled directly.
              over = true;
              return;
            }
            if (rows.empty() || rows.back().row != r) rows.push_back({r, 0});
            xs.push_back(x0);
            xs.push_back(x1);
            // The end counts spans from the start of the glyph, not numbers: ends of 3 and 5 give
            // the second row spans 3 and 4, which are xs[6] to xs[9].
            rows.back().end = static_cast<uint32_t>(xs.size() / 2);
          },
          [](int) {});
      made->has = !over;
      if (!over) {
        made->rows.assign(rows.begin(), rows.end());
        made->xs.assign(xs.begin(), xs.end());
      }
    }
    uint64_t bytes = row_entry_bytes(*made);
    while (!cache.row_lru.empty() &&
           (cache.row_lru.size() >= kGlyphRowEntries || cache.row_bytes + bytes > kGlyphRowBytes)) {
      const auto& old = cache.row_lru.front();
      // The reference points into the list node, so its size and key must be used before pop_front
      // destroys it.
      cache.row_bytes -= row_entry_bytes(*old.second);
      cache.row_index.erase(old.first);
      cache.row_lru.pop_front();
    }
    // An entry larger than the whole budget is not stored, and serves this one drawing.
    if (cache.row_bytes + bytes <= kGlyphRowBytes) {
      cache.row_lru.emplace_back(key, made);
      cache.row_index.insert(key, std::prev(cache.row_lru.end()));
      cache.row_bytes += bytes;
    }
    spans = made;
  }
  int base = static_cast<int>(row);
  if (!spans->has) {
    EdgeList edges;
    // Uses the snapped height, not c[5], so that large glyphs sit on the same baseline as those
    // drawn from spans.
    render::flatten_fill(gp->path, Matrix{c[0], 0, 0, c[3], c[4], snapped}, edges);
    fill_edges(edges, false, rgb, alpha);
    return;
  }
  if (clip_ && clip_->empty) return;
  if (row_.width() != target_->width()) row_.reset(target_->width());
  const double* xs = spans->xs.data();
  double w = 1.0 / spans->samples;
  // The target's left edge measured from the glyph's origin, as the spans are: a target at 100 and
  // a glyph at 130.25 give -30.25.
  double ox = target_->x() - c[4];
  int ty0 = target_->y(), ty1 = ty0 + target_->height();
  uint32_t begin = 0;
  for (const render::GlyphSpans::Row& r : spans->rows) {
    int y = r.row + base;
    uint32_t first = begin;
    // Advanced before the visibility test, since a row outside the target still owns its spans.
    begin = r.end;
    if (y < ty0 || y >= ty1) continue;
    row_.spans(xs + 2 * size_t{first}, r.end - first, ox, w);
    paint_and_clear_row(y, rgb, alpha);
  }
}

void DrawDevice::fill_text(const Text& text, const Matrix& ctm, const DeviceColour& colour, double alpha) {
  double rgb[3];
  device_rgb(colour, rgb);
  for (const TextGlyph& g : text.glyphs) {
    if (fatal_) return;
    fill_glyph(g, ctm, rgb, alpha);
  }
}

void DrawDevice::glyph_edges(const Text& text, const Matrix& ctm, EdgeList& out) {
  for (const TextGlyph& g : text.glyphs) {
    if (fatal_) return;
    auto gp = glyph_path(g);
    if (!gp) continue;
    if (gp->placeholder) {
      skip("text", kPlaceholder);
      placeholder(g, ctm, nullptr, 0, &out);
      continue;
    }
    EdgeList edges;
    render::flatten_fill(gp->path, device_matrix(concat_matrix(g.trm, ctm)), edges);
    for (const auto& e : edges.edges) out.add(e.x0, e.y0, e.x1, e.y1);
  }
  out.finish_bounds();
}

void DrawDevice::clip_text(const Text& text, const Matrix& ctm) {
  EdgeList edges;
  // The glyphs share one edge list and become a single clip part, because PDF clips to the union
  // of a text's glyphs, not to their overlap.
  glyph_edges(text, ctm, edges);
  push_clip_part(render::clip_part_of(std::move(edges), false, *target_), false);
}

void DrawDevice::clip_stroke_text(const Text& text, const StrokeState&, const Matrix& ctm) { clip_text(text, ctm); }

// Stroked text: each outline stroked with the line width of text space (the glyph matrix
// carries the font size, which the width does not).
void DrawDevice::stroke_text(const Text& text, const StrokeState& stroke, const Matrix& ctm, const DeviceColour& colour,
                             double alpha) {
  for (const TextGlyph& g : text.glyphs) {
    if (fatal_) return;
    auto gp = glyph_path(g);
    if (!gp || gp->placeholder || gp->path.empty()) continue;
    StrokeState s = stroke;
    double size = std::fabs(g.size);
    if (size > 0 && std::isfinite(size)) {
      // The glyph matrix multiplies by the size again: a width of 2 at size 10 becomes 0.2 em and
      // is drawn as 2. Dashes need the same division. A zero or non-finite size leaves the stroke
      // as it is.
      s.line_width = stroke.line_width / size;
      for (double& d : s.dash) d /= size;
      s.dash_phase /= size;
    }
    stroke_path(gp->path, s, concat_matrix(g.trm, ctm), colour, alpha);
  }
}

}  // namespace tarvik
