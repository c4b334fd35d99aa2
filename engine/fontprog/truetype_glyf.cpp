// TrueType outlines: the 'glyf' table through 'loca', simple glyphs with their implied
// on-curve points, composite glyphs with offsets, scales and point matching.
#include <cmath>

#include "fontprog/program_impl.h"

namespace tarvik::fontprog {
namespace {

// Points of one glyph: coordinates, on-curve flags and the last point of each contour.
struct GlyphPoints {
  // Interleaved x and y: point i is at xy[2 * i] and xy[2 * i + 1], so xy stays twice as long as
  // on. The entries of ends are inclusive and count over the whole glyph.
  std::vector<double> xy;
  std::vector<uint8_t> on;
  std::vector<uint32_t> ends;
};

// Checked before a simple glyph's points are allocated and again before a component is appended,
// so nested composites cannot grow past it either.
constexpr size_t kMaxGlyphPoints = size_t{1} << 20;

// Reads past the end give 0 instead of failing, so a caller that must tell missing data from a
// real zero checks the size first.
uint32_t u16(ByteView d, size_t pos) { return pos + 2 <= d.size() ? (uint32_t{d[pos]} << 8) | d[pos + 1] : 0; }
int32_t s16(ByteView d, size_t pos) { return static_cast<int16_t>(u16(d, pos)); }

// Composite glyph flags.
constexpr uint32_t kArgWords = 0x0001;
constexpr uint32_t kArgsXY = 0x0002;
constexpr uint32_t kHaveScale = 0x0008;
constexpr uint32_t kMoreComponents = 0x0020;
constexpr uint32_t kHaveXYScale = 0x0040;
constexpr uint32_t kHaveTwoByTwo = 0x0080;
constexpr uint32_t kScaledOffset = 0x0800;

// Signed fixed point with 14 fraction bits: 0x6000 is 24576 / 16384 = 1.5.
double f2dot14(ByteView d, size_t pos) { return s16(d, pos) / 16384.0; }

// Collects the points of a glyph by recursion: points() finds the data and hands it to simple() or
// composite(), and composite() calls points() again for each component. It keeps a reference to
// the font, which must outlive it.
class GlyfReader {
 public:
  explicit GlyfReader(const TrueTypeFont& font) : font_(font) {}

  Status points(uint32_t glyph, uint32_t level, GlyphPoints& out) {
    if (level > kMaxCompositeLevels) return fail("This font has composite glyphs nested too deeply.");
    // The depth limit alone would not bound the work: with four components per glyph, each level
    // multiplies the calls by four. This counter covers the whole recursion, the top glyph
    // included.
    if (++components_ > kMaxGlyphOperators) return fail("This font has a glyph with too many components.");
    if (glyph + 1 >= font_.loca.size()) return {};  // a glyph past the table draws nothing
    uint32_t start = font_.loca[glyph], end = font_.loca[glyph + 1];
    // Equal offsets are the normal form of an empty glyph such as a space. Reversed offsets or an
    // end past the table also draw nothing instead of failing.
    if (end <= start || end > font_.glyf_size) return {};
    ByteView g = ByteView(font_.data).subspan(font_.glyf_start + start, end - start);
    if (g.size() < 10) return {};
    int32_t contours = s16(g, 0);
    if (contours >= 0) {
      // A simple glyph is placed by its side bearing, not by its box: the two disagree
      // in some subset fonts.
      size_t first = out.xy.size();
      TARVIK_TRY(simple(g, static_cast<uint32_t>(contours), out));
      if (glyph < font_.lsb.size()) {
        // The distance from the box's left edge to the side bearing: a bearing of 50 and an edge
        // at 30 move the points right by 20. Only the points just added, from first on, are moved.
        double shift = font_.lsb[glyph] - s16(g, 2);
        if (shift != 0)
          for (size_t i = first; i < out.xy.size(); i += 2) out.xy[i] += shift;
      }
      return {};
    }
    return composite(g, level, out);
  }

 private:
  Status simple(ByteView g, uint32_t contours, GlyphPoints& out) {
    if (contours == 0) return {};
    size_t pos = 10;
    if (g.size() < pos + 2 * size_t{contours} + 2) return fail("This font has a damaged glyph.");
    std::vector<uint32_t> ends(contours);
    uint32_t count = 0;
    for (uint32_t i = 0; i < contours; ++i) {
      uint32_t e = u16(g, pos + 2 * i);
      // Equal ends pass and describe an empty contour, which outline_of skips. Since the ends
      // never decrease, the last one plus one is the point count.
      if (i > 0 && e < ends[i - 1]) return fail("This font has a damaged glyph.");
      ends[i] = e;
    }
    if (contours > 0) count = ends.back() + 1;
    pos += 2 * size_t{contours};
    // If the instruction length runs past the glyph, pos ends up beyond g.size() and the flag loop
    // reports the damage.
    pos += 2 + u16(g, pos);  // instructions
    if (out.on.size() + count > kMaxGlyphPoints) return fail("This font has a glyph with too many points.");
    std::vector<uint8_t> flags(count);
    for (uint32_t i = 0; i < count;) {
      if (pos >= g.size()) return fail("This font has a damaged glyph.");
      uint8_t f = g[pos++];
      flags[i++] = f;
      // Bit 8 means the next byte counts further copies of this flag: a count of 3 covers four
      // points in all. Copies beyond the point count are dropped.
      if (f & 8) {
        if (pos >= g.size()) return fail("This font has a damaged glyph.");
        uint32_t repeat = g[pos++];
        for (uint32_t r = 0; r < repeat && i < count; ++r) flags[i++] = f;
      }
    }
    std::vector<double> xs(count), ys(count);
    for (int axis = 0; axis < 2; ++axis) {
      // With the short bit set, the delta is one unsigned byte and the same bit gives its sign,
      // set for plus. With it clear, the same bit means the coordinate repeats and no bytes are
      // stored; otherwise a signed 16-bit delta follows.
      uint8_t short_bit = axis == 0 ? 2 : 4, same_bit = axis == 0 ? 0x10 : 0x20;
      std::vector<double>& v = axis == 0 ? xs : ys;
      int32_t c = 0;
      for (uint32_t i = 0; i < count; ++i) {
        uint8_t f = flags[i];
        if (f & short_bit) {
          if (pos >= g.size()) return fail("This font has a damaged glyph.");
          int32_t d = g[pos++];
          c += (f & same_bit) ? d : -d;
        } else if (!(f & same_bit)) {
          if (pos + 2 > g.size()) return fail("This font has a damaged glyph.");
          c += s16(g, pos);
          pos += 2;
        }
        v[i] = c;
      }
    }
    uint32_t base = static_cast<uint32_t>(out.on.size());
    for (uint32_t i = 0; i < count; ++i) {
      out.xy.push_back(xs[i]);
      out.xy.push_back(ys[i]);
      out.on.push_back(flags[i] & 1);
    }
    for (uint32_t e : ends) out.ends.push_back(base + e);
    return {};
  }

  Status composite(ByteView g, uint32_t level, GlyphPoints& out) {
    size_t pos = 10;
    for (;;) {
      if (pos + 4 > g.size()) return fail("This font has a damaged glyph.");
      uint32_t flags = u16(g, pos), component = u16(g, pos + 2);
      pos += 4;
      double a1, a2;
      if (flags & kArgWords) {
        if (pos + 4 > g.size()) return fail("This font has a damaged glyph.");
        // Offsets are signed, while point numbers are unsigned, so the same bytes are read
        // differently depending on kArgsXY.
        a1 = (flags & kArgsXY) ? static_cast<double>(s16(g, pos)) : static_cast<double>(u16(g, pos));
        a2 = (flags & kArgsXY) ? static_cast<double>(s16(g, pos + 2)) : static_cast<double>(u16(g, pos + 2));
        pos += 4;
      } else {
        if (pos + 2 > g.size()) return fail("This font has a damaged glyph.");
        a1 = (flags & kArgsXY) ? static_cast<double>(static_cast<int8_t>(g[pos])) : static_cast<double>(g[pos]);
        a2 = (flags & kArgsXY) ? static_cast<double>(static_cast<int8_t>(g[pos + 1])) : static_cast<double>(g[pos + 1]);
        pos += 2;
      }
      double xx = 1, xy = 0, yx = 0, yy = 1;
      bool transformed = false;
      if (flags & kHaveScale) {
        if (pos + 2 > g.size()) return fail("This font has a damaged glyph.");
        xx = yy = f2dot14(g, pos);
        pos += 2;
        transformed = true;
      } else if (flags & kHaveXYScale) {
        if (pos + 4 > g.size()) return fail("This font has a damaged glyph.");
        xx = f2dot14(g, pos);
        yy = f2dot14(g, pos + 2);
        pos += 4;
        transformed = true;
      } else if (flags & kHaveTwoByTwo) {
        if (pos + 8 > g.size()) return fail("This font has a damaged glyph.");
        xx = f2dot14(g, pos);
        xy = f2dot14(g, pos + 2);
        yx = f2dot14(g, pos + 4);
        yy = f2dot14(g, pos + 6);
        pos += 8;
        transformed = true;
      }
      // The component goes into its own list, so its points can be transformed and numbered from 0
      // without touching those already placed.
      GlyphPoints part;
      TARVIK_TRY(points(component, level + 1, part));
      if (out.on.size() + part.on.size() > kMaxGlyphPoints) return fail("This font has a glyph with too many points.");
      size_t n = part.on.size();
      auto apply = [&](double& x, double& y) {
        // Both results are computed before either is stored, because each needs the old x and y.
        double tx = x * xx + y * yx, ty = x * xy + y * yy;
        x = tx;
        y = ty;
      };
      double dx = 0, dy = 0;
      if (flags & kArgsXY) {
        dx = a1;
        dy = a2;
      } else {
        // Point matching: the component's point a2 lands on the glyph's point a1.
        size_t p1 = static_cast<size_t>(a1), p2 = static_cast<size_t>(a2);
        if (p1 >= out.on.size() || p2 >= n) return fail("This font has a damaged glyph.");
        double cx = part.xy[2 * p2], cy = part.xy[2 * p2 + 1];
        // The matched point is transformed before the distance is taken, as the component's points
        // will be. At scale 1.5, (10,10) becomes (15,15), so meeting (40,20) takes an offset of
        // (25,5).
        if (transformed) apply(cx, cy);
        dx = out.xy[2 * p1] - cx;
        dy = out.xy[2 * p1 + 1] - cy;
      }
      // An offset normally stays in the composite's own units. With this flag it goes through the
      // transform as well: (100,0) at scale 0.5 moves by (50,0).
      bool scale_offset = transformed && (flags & kArgsXY) && (flags & kScaledOffset);
      if (scale_offset) apply(dx, dy);
      uint32_t base = static_cast<uint32_t>(out.on.size());
      for (size_t i = 0; i < n; ++i) {
        double x = part.xy[2 * i], y = part.xy[2 * i + 1];
        if (transformed) apply(x, y);
        out.xy.push_back(x + dx);
        out.xy.push_back(y + dy);
        out.on.push_back(part.on[i]);
      }
      for (uint32_t e : part.ends) out.ends.push_back(base + e);
      if (!(flags & kMoreComponents)) break;
    }
    return {};
  }

  const TrueTypeFont& font_;
  uint32_t components_ = 0;
};

// Contours as quadratic segments, starting at a contour's first on-curve point and ending
// without the line back to it (the close implies it); a contour without on-curve points
// starts halfway between its last and first points.
GlyphOutline outline_of(const GlyphPoints& p) {
  GlyphOutline out;
  uint32_t start = 0;
  for (uint32_t end : p.ends) {
    // An empty contour ends at start - 1. Skipping it leaves start in place for the next contour.
    if (end < start) continue;
    uint32_t n = end - start + 1;
    // Indices wrap within the contour, so the walk can begin at any point and run past the last
    // one to the first.
    auto X = [&](uint32_t i) { return p.xy[2 * (start + i % n)]; };
    auto Y = [&](uint32_t i) { return p.xy[2 * (start + i % n) + 1]; };
    auto On = [&](uint32_t i) { return p.on[start + i % n] != 0; };
    uint32_t first_on = n;
    for (uint32_t i = 0; i < n; ++i) {
      if (On(i)) {
        first_on = i;
        break;
      }
    }
    if (first_on == n) {
      // Every point off the curve.
      double sx = (X(n - 1) + X(0)) / 2, sy = (Y(n - 1) + Y(0)) / 2;
      out.move_to(sx, sy);
      for (uint32_t i = 0; i < n; ++i) {
        double ex = (X(i) + X(i + 1)) / 2, ey = (Y(i) + Y(i + 1)) / 2;
        if (i == n - 1) {
          ex = sx;
          ey = sy;
        }
        out.quad_to(X(i), Y(i), ex, ey);
      }
      out.close();
      start = end + 1;
      continue;
    }
    out.move_to(X(first_on), Y(first_on));
    // Walk the n points after the first on-curve one, back to it.
    uint32_t i = first_on + 1;
    // i = last is the starting point again. A straight return to it adds no line, but an off-curve
    // run before it still needs its closing curve.
    uint32_t last = first_on + n;
    while (i <= last) {
      if (On(i)) {
        if (i != last) out.line_to(X(i), Y(i));
        ++i;
        continue;
      }
      // An off-curve run: each pair meets at its implied midpoint.
      double cx = X(i), cy = Y(i);
      ++i;
      // This ends because the contour has an on-curve point and On() wraps round to it.
      while (!On(i)) {
        double nx = X(i), ny = Y(i);
        out.quad_to(cx, cy, (cx + nx) / 2, (cy + ny) / 2);
        cx = nx;
        cy = ny;
        ++i;
      }
      out.quad_to(cx, cy, X(i), Y(i));
      ++i;
    }
    out.close();
    start = end + 1;
  }
  return out;
}

}  // namespace

Result<TrueTypeFont> read_truetype_glyphs(ByteView bytes) {
  auto tables = read_table_directory(bytes);
  auto head = tables.find("head"), loca = tables.find("loca"), glyf = tables.find("glyf"), maxp = tables.find("maxp");
  if (head == tables.end() || loca == tables.end() || glyf == tables.end())
    return fail("This font program has no TrueType outlines.");
  TrueTypeFont font;
  // The font keeps its own copy, and glyf_start below is an offset rather than a pointer, so it
  // applies to that copy too.
  font.data.assign(bytes.begin(), bytes.end());
  ByteView h = head->second;
  if (h.size() < 54) return fail("This font program has a damaged head table.");
  uint32_t upem = u16(h, 18);
  font.units_per_em = upem >= 16 && upem <= 16384 ? upem : 1000;
  bool long_offsets = s16(h, 50) != 0;
  ByteView l = loca->second;
  size_t glyphs = maxp != tables.end() && maxp->second.size() >= 6 ? u16(maxp->second, 4) : 0;
  size_t entry = long_offsets ? 4 : 2;
  size_t available = l.size() / entry;
  // The count comes from loca when maxp gives none or claims more than loca can hold: six entries
  // bound five glyphs.
  if (glyphs == 0 || glyphs + 1 > available) glyphs = available > 0 ? available - 1 : 0;
  font.loca.resize(glyphs + 1);
  for (size_t i = 0; i <= glyphs; ++i) {
    // Short entries store half the offset, so 38 stands for byte 76.
    font.loca[i] = long_offsets ? read_u32_be(l, i * 4) : u16(l, i * 2) * 2;
  }
  auto hhea = tables.find("hhea"), hmtx = tables.find("hmtx");
  if (hhea != tables.end() && hmtx != tables.end() && hhea->second.size() >= 36) {
    size_t metrics = u16(hhea->second, 34);
    ByteView m = hmtx->second;
    font.lsb.assign(glyphs, 0);
    for (size_t g = 0; g < glyphs; ++g) {
      // The first metrics glyphs have 4-byte records with the bearing at byte 2, and later ones
      // have a bare 2-byte bearing. With metrics = 2, glyph 1 reads at 6 and glyph 3 at 8 + 2 =
      // 10.
      size_t at = g < metrics ? 4 * g + 2 : 4 * metrics + 2 * (g - metrics);
      if (at + 2 > m.size()) break;
      font.lsb[g] = static_cast<int16_t>(u16(m, at));
    }
  }
  font.glyf_start = static_cast<size_t>(glyf->second.data() - bytes.data());
  font.glyf_size = glyf->second.size();
  font.info = read_truetype(bytes);
  return font;
}

Result<GlyphOutline> truetype_outline(const TrueTypeFont& font, uint32_t glyph) {
  // A new reader for each outline starts the component count at zero, so one glyph's cost does not
  // count against the next.
  GlyfReader reader(font);
  GlyphPoints points;
  TARVIK_TRY(reader.points(glyph, 0, points));
  return outline_of(points);
}

}  // namespace tarvik::fontprog
