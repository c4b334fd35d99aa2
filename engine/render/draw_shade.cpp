// DrawDevice's smooth shadings: function-based, axial and radial shadings evaluated per
// pixel centre through colour tables, and triangle meshes (free-form, lattice, Coons and
// tensor patches) scan-converted with barycentric colours into an accumulation buffer.
#include <algorithm>
#include <cmath>

#include "content_lexer/content_walker.h"
#include "filters/filters.h"
#include "render/clip.h"
#include "render/colour_rules.h"
#include "render/draw_device.h"
#include "render/functions.h"

namespace tarvik {

using render::ColourRules;
using render::CompiledSpace;
using render::Function;

namespace {

// Bounds the clipped mesh area before shade_mesh allocates its float buffers. A mesh with RGB
// vertices needs four floats per pixel, so the limit stands for about 800 MB; a mesh with a
// function needs two.
constexpr uint64_t kMaxMeshPixels = 50000000;
// Each finest patch yields 24 * 24 * 2 = 1152 triangles, so about 347 such patches fill this. The
// mesh loops stop at the limit and add() drops what is over it, so the mesh is painted with what
// was gathered.
constexpr size_t kMaxTriangles = 400000;
constexpr size_t kMaxPatches = 65536;
// Equal to 512 * 512, the number of keys that the type 1 colour cache can form.
constexpr size_t kMaxType1Cache = 262144;

struct Vertex {
  double x = 0, y = 0;
  double c[3] = {0, 0, 0};  // RGB 0..255, or the parameter in c[0]
};
struct Triangle {
  Vertex v[3];
};

// Reads an array of numbers, keeping positions: an entry that is no finite number becomes 0 and is
// not dropped. Anything but an array gives an empty list, which callers detect by size before they
// index or choose a default.
std::vector<double> numbers(const PDFDocument& doc, const PDFObject& v) {
  std::vector<double> out;
  const PDFObject& a = doc.resolve(v);
  if (!a.is_array()) return out;
  for (const PDFObject& x : a.array_items()) {
    const PDFObject& n = doc.resolve(x);
    out.push_back(n.is_number() && std::isfinite(n.number()) ? n.number() : 0);
  }
  return out;
}

// Gives text for the skip message only. An array is named by its first element, as the family name
// stands there.
std::string space_name(const PDFDocument& doc, const PDFObject* cs) {
  if (!cs) return "missing";
  const PDFObject& s = doc.resolve(*cs);
  if (s.is_name()) return s.name_bytes();
  if (s.is_array() && !s.array_items().empty()) {
    const PDFObject& f = doc.resolve(s.array_items()[0]);
    if (f.is_name()) return f.name_bytes();
  }
  return "missing";
}

// Shows 9 as "9" but 2.5 as "2.500000". The 1e15 limit keeps the cast to int64_t in range.
std::string format_shading_number(double v) {
  if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
  return std::to_string(v);
}

// Packs as 0xRRGGBB, which is never negative in an int64_t; that leaves -1 free to mean "no
// colour" in the callbacks, the cache and the background.
uint32_t pack(const double rgb[3]) {
  auto b = [](double v) { return uint32_t{clamp_byte(v)}; };
  return b(rgb[0]) << 16 | b(rgb[1]) << 8 | b(rgb[2]);
}

// Reads fields of any width, highest bit first, across byte borders. It keeps a reference to the
// data, so the buffer must outlive the reader.
class BitReader {
 public:
  explicit BitReader(const Bytes& data) : data_(data) {}
  // From the byte 10110100, a read of 3 bits gives 101, or 5, and the next read starts at the
  // fourth bit. At the end of the data it returns false with only part of the value in out, so
  // callers must drop that value.
  bool read(int bits, uint64_t& out) {
    out = 0;
    for (int i = 0; i < bits; ++i) {
      if (pos_ >= data_.size() * 8) return false;
      out = out << 1 | ((data_[pos_ >> 3] >> (7 - (pos_ & 7))) & 1);
      ++pos_;
    }
    return true;
  }
  // Moves up to the next byte border: position 13 becomes 16, and 16 stays 16.
  void align() { pos_ = (pos_ + 7) & ~size_t{7}; }
  // Fewer than 8 bits left counts as the end, so padding in the last byte does not start another
  // record.
  bool done() const { return pos_ + 8 > data_.size() * 8; }

 private:
  const Bytes& data_;
  size_t pos_ = 0;
};

// A compiled shading: its colour space, optional function, and colour of components.
struct ShadeColours {
  // A borrowed pointer from the compile call on the device's colour rules; this struct does not
  // free it.
  const CompiledSpace* space = nullptr;
  std::shared_ptr<const Function> function;
  ColourRules* rules = nullptr;
  // Components (or function results) to RGB 0..255.
  bool rgb(const double* comps, size_t n, double out[3]) const {
    auto c = rules->eval(*space, std::span<const double>(comps, n));
    if (!c) return false;
    for (int i = 0; i < 3; ++i) out[i] = (*c)[i] * 255;
    return true;
  }
  // Feeds the parameter through the function and takes its results as colour components. On
  // failure out is left as it was, so a caller can preset a fallback colour; the 32 matches the
  // size of res.
  bool of_t(double t, double out[3]) const {
    double res[32] = {};
    if (!function || function->outputs() > 32 || !function->eval(&t, res)) return false;
    return rgb(res, function->outputs(), out);
  }
};

}  // namespace

// Pixels of the mesh or pixel shading: for each pixel of the rectangle, `colour` gives a
// packed colour or -1.
template <class ColourAt>
static void paint_pixels(DrawDevice& d, const int r[4], double alpha, int64_t background, ColourAt&& colour_at) {
  Pixmap& t = d.target();
  std::vector<float> clip(static_cast<size_t>(std::max(0, r[2] - r[0])));
  // With an opaque target, full alpha and full clip coverage nothing of the old pixel would show
  // through, so the three bytes are written directly; other pixels take the slower composite().
  bool opaque = d.opaque_target() && alpha >= 1;
  for (int y = r[1]; y < r[3]; ++y) {
    if (!d.clip_row(y, r[0], r[2], clip.data())) continue;
    // Rows of the pixmap count from its own origin, while x and y are device coordinates, hence
    // the subtraction here and in the column offset below.
    uint8_t* line = t.row(y - t.y());
    for (int x = r[0]; x < r[2]; ++x) {
      float c = clip[x - r[0]];
      if (!(c > 0)) continue;
      int64_t packed = colour_at(x + 0.5, y + 0.5);
      // The background stands in where the shading has no colour. If there is none either, the
      // value is still negative and the pixel is left untouched.
      if (packed < 0) packed = background;
      if (packed < 0) continue;
      double rgb[3] = {double((packed >> 16) & 255), double((packed >> 8) & 255), double(packed & 255)};
      if (opaque && c >= 1) {
        uint8_t* p = line + static_cast<size_t>(x - t.x()) * 3;
        p[0] = static_cast<uint8_t>(rgb[0]);
        p[1] = static_cast<uint8_t>(rgb[1]);
        p[2] = static_cast<uint8_t>(rgb[2]);
      } else {
        d.composite(x, y, rgb, alpha * c);
      }
    }
  }
}

// Checks the parts all shading types share, sets the BBox clip and hands over to shade_pixels or
// shade_mesh. A part that cannot be used is recorded through skip() and nothing is painted; a null
// document or shading returns without a record.
void DrawDevice::fill_shade(const ShadeCall& call, const Matrix& ctm, double alpha) {
  if (!call.document || !call.shading) return;
  const PDFDocument& doc = *call.document;
  const PDFObject& shading = doc.resolve(*call.shading);
  const Dict* dict = shading.entries();
  if (!dict) return skip("shading", "shading is not a dictionary");
  auto type_value = dict_get_number(doc.objects, *dict, "ShadingType");
  // The finite and 1e9 tests come before the cast because converting an out-of-range double to int
  // is undefined. Type 0 then falls into the rejection below.
  int type =
      type_value && std::isfinite(*type_value) && std::fabs(*type_value) < 1e9 ? static_cast<int>(*type_value) : 0;
  if (type < 1 || type > 7) {
    std::string shown = type_value && std::isfinite(*type_value) ? format_shading_number(*type_value) : "missing";
    return skip("shading", "shading type " + shown);
  }
  const PDFObject* cs = dict_lookup(*dict, "ColorSpace");
  if (!cs) cs = dict_lookup(*dict, "CS");
  ShadeColours colours;
  colours.rules = &colour_rules();
  colours.space = cs ? colour_rules().compile(doc, *cs, call.resources) : nullptr;
  if (!colours.space || ColourRules::components(*colours.space) == 0)
    return skip("shading", "shading colour space " + space_name(doc, cs));
  if (const PDFObject* f = dict_lookup(*dict, "Function")) {
    colours.function = render::compile_function(doc, *f);
    if (!colours.function) return skip("shading", "shading function");
  }
  // Only a shading used as a pattern gets its background. The numbers are components of the colour
  // space itself, so they go to rgb() and not through the function.
  int64_t background = -1;
  if (call.pattern) {
    std::vector<double> bg = numbers(doc, dict_get(doc.objects, *dict, "Background"));
    double rgb[3];
    if (bg.size() >= ColourRules::components(*colours.space) && colours.rgb(bg.data(), bg.size(), rgb))
      background = pack(rgb);
  }
  Matrix m = device_matrix(ctm);
  std::vector<double> bbox = numbers(doc, dict_get(doc.objects, *dict, "BBox"));
  bool clipped = false;
  if (bbox.size() >= 4) {
    Path box;
    // The corners may come in any order, so the lower left one and positive sizes are worked out
    // first.
    double x0 = std::min(bbox[0], bbox[2]), y0 = std::min(bbox[1], bbox[3]);
    box.rect(x0, y0, std::fabs(bbox[2] - bbox[0]), std::fabs(bbox[3] - bbox[1]));
    // The clip is pushed before painting so that it limits the background as well as the shading.
    // It must be matched by the pop_clip() at the end; the early returns inside the two painters
    // come back here, so the pop still runs.
    clip_path(box, false, ctm);
    clipped = true;
  }
  if (type <= 3) {
    shade_pixels(doc, *dict, type, &colours, m, alpha, background);
  } else {
    shade_mesh(doc, shading, type, &colours, m, alpha, background);
  }
  if (clipped) pop_clip();
}

// Works backwards: each pixel centre is mapped through the inverse matrix into shading space and
// its colour looked up there. Type 1 is finished inside its own branch; types 2 and 3 share the
// checks, the colour table and colour_of_s.
void DrawDevice::shade_pixels(const PDFDocument& doc, const Dict& dict, int type, const void* colours_v,
                              const Matrix& m, double alpha, int64_t background) {
  // The parameter is a void pointer because ShadeColours is local to this file's unnamed
  // namespace. The cast is valid only for the ShadeColours object that fill_shade passes.
  const ShadeColours& colours = *static_cast<const ShadeColours*>(colours_v);
  // The rectangle is half-open: left, top, right, bottom, with the last two not painted. It starts
  // as the whole target and is then cut to the clip.
  int r[4] = {target_->x(), target_->y(), target_->x() + target_->width(), target_->y() + target_->height()};
  if (clip_) {
    if (clip_->empty) return;
    r[0] = std::max(r[0], clip_->x0);
    r[1] = std::max(r[1], clip_->y0);
    r[2] = std::min(r[2], clip_->x1);
    r[3] = std::min(r[3], clip_->y1);
  }
  if (type == 1) {
    if (!colours.function || colours.function->inputs() != 2)
      return skip("shading", "function-based shading needs a two-input function");
    std::vector<double> domain = numbers(doc, dict_get(doc.objects, dict, "Domain"));
    if (domain.size() < 4) domain = {0, 1, 0, 1};
    Matrix sm = kIdentityMatrix;
    std::vector<double> mv = numbers(doc, dict_get(doc.objects, dict, "Matrix"));
    if (mv.size() >= 6) sm = {mv[0], mv[1], mv[2], mv[3], mv[4], mv[5]};
    // The shading's own matrix applies first and the device matrix after it, so the inverse leads
    // from a pixel straight to the function's domain.
    Matrix full = concat_matrix(sm, m);
    auto inv = inverse_matrix(full);
    if (!inv) return;
    Rect area = transform_rect_bounds(Rect{std::min(domain[0], domain[1]), std::min(domain[2], domain[3]),
                                           std::max(domain[0], domain[1]), std::max(domain[2], domain[3])},
                                      full);
    if (!std::isfinite(area.x0) || !std::isfinite(area.x1) || !std::isfinite(area.y0) || !std::isfinite(area.y1))
      return;
    // Floor on the low sides and ceil on the high ones keep pixels the area covers only in part:
    // 10.3 to 12.1 gives columns 10, 11 and 12.
    r[0] = std::max(r[0], static_cast<int>(std::max(-2e9, std::floor(area.x0))));
    r[1] = std::max(r[1], static_cast<int>(std::max(-2e9, std::floor(area.y0))));
    r[2] = std::min(r[2], static_cast<int>(std::min(2e9, std::ceil(area.x1))));
    r[3] = std::min(r[3], static_cast<int>(std::min(2e9, std::ceil(area.y1))));
    if (r[2] <= r[0] || r[3] <= r[1]) return;
    // Holds one colour for each cell of a 512 by 512 grid over the domain, since a function call
    // per pixel would be slow. The first pixel that falls in a cell sets the colour for the
    // others.
    std::unordered_map<uint32_t, int64_t> cache;
    const Matrix& iv = *inv;
    double dx0 = domain[0], dx1 = domain[1], dy0 = domain[2], dy1 = domain[3];
    paint_pixels(*this, r, alpha, background, [&](double px, double py) -> int64_t {
      double u = iv[0] * px + iv[2] * py + iv[4], v = iv[1] * px + iv[3] * py + iv[5];
      if (u < std::min(dx0, dx1) || u > std::max(dx0, dx1) || v < std::min(dy0, dy1) || v > std::max(dy0, dy1))
        return -1;
      // Scales to 0..511 and rounds: over the domain 0 to 1, u = 0.5 gives floor(255.5 + 0.5) =
      // 256. A reversed domain works too, as both differences change sign. Equal ends would divide
      // by zero, so they use 0.
      double qu = dx1 != dx0 ? std::floor((u - dx0) / (dx1 - dx0) * 511 + 0.5) : 0;
      double qv = dy1 != dy0 ? std::floor((v - dy0) / (dy1 - dy0) * 511 + 0.5) : 0;
      uint32_t key = static_cast<uint32_t>(qu) << 16 | static_cast<uint32_t>(qv);
      auto hit = cache.find(key);
      if (hit != cache.end()) return hit->second;
      double in[2] = {u, v}, out[32] = {}, rgb[3];
      // A failed evaluation is cached as -1 too, so it is not tried again for each pixel of the
      // cell, and the background shows there.
      int64_t packed = -1;
      if (colours.function->outputs() <= 32 && colours.function->eval(in, out) &&
          colours.rgb(out, colours.function->outputs(), rgb))
        packed = pack(rgb);
      if (cache.size() < kMaxType1Cache) cache.emplace(key, packed);
      return packed;
    });
    return;
  }
  std::vector<double> coords = numbers(doc, dict_get(doc.objects, dict, "Coords"));
  if (coords.size() < (type == 2 ? 4u : 6u)) return skip("shading", "shading coordinates");
  if (!colours.function || colours.function->inputs() != 1)
    return skip("shading", "axial or radial shading needs a one-input function");
  std::vector<double> domain = numbers(doc, dict_get(doc.objects, dict, "Domain"));
  if (domain.size() < 2) domain = {0, 1};
  bool extend[2] = {false, false};
  const PDFObject& ext = dict_get(doc.objects, dict, "Extend");
  if (ext.is_array()) {
    for (size_t i = 0; i < 2 && i < ext.array_items().size(); ++i) {
      const PDFObject& e = doc.resolve(ext.array_items()[i]);
      extend[i] = e.is_bool() && e.bool_value();
    }
  }
  // The function runs 256 times here instead of once per pixel. Entry i belongs to s = i / 255, so
  // with the domain 0 to 1 entry 51 holds the colour at 0.2. An entry whose evaluation fails is
  // black, not "no colour".
  std::array<int64_t, 256> table;
  for (int i = 0; i < 256; ++i) {
    double rgb[3];
    table[i] = colours.of_t(domain[0] + (domain[1] - domain[0]) * i / 255.0, rgb) ? pack(rgb) : 0;
  }
  auto inv = inverse_matrix(m);
  if (!inv) return;
  if (r[2] <= r[0] || r[3] <= r[1]) return;
  const Matrix& iv = *inv;
  // Turns the position along the shading into a colour: 0 is its start, 1 its end. Beyond an end,
  // s is pulled back to it if that side extends, else there is no colour. So s = 1.3 gives entry
  // 255 with extend[1] set and -1 without, and s = 0.5 gives entry 128.
  auto colour_of_s = [&](double s) -> int64_t {
    if (!std::isfinite(s)) return -1;
    if (s < 0) {
      if (!extend[0]) return -1;
      s = 0;
    }
    if (s > 1) {
      if (!extend[1]) return -1;
      s = 1;
    }
    return table[static_cast<size_t>(std::floor(s * 255 + 0.5))];
  };
  if (type == 2) {
    double x0 = coords[0], y0 = coords[1], dx = coords[2] - x0, dy = coords[3] - y0;
    double len = dx * dx + dy * dy;
    paint_pixels(*this, r, alpha, background, [&](double px, double py) -> int64_t {
      double x = iv[0] * px + iv[2] * py + iv[4], y = iv[1] * px + iv[3] * py + iv[5];
      // Projects the point on the axis: from (0, 0) to (10, 0), the point (4, 7) gives 40 / 100 =
      // 0.4. The length test avoids a division by zero.
      double s = len > 0 ? ((x - x0) * dx + (y - y0) * dy) / len : 0;
      return colour_of_s(s);
    });
    return;
  }
  double x0 = coords[0], y0 = coords[1], r0 = coords[2];
  double dx = coords[3] - x0, dy = coords[4] - y0, dr = coords[5] - r0;
  // The circle at s has its centre at (x0 + s * dx, y0 + s * dy) and radius r0 + s * dr. Asking
  // that the point lies on it gives a * s^2 - 2 * b * s + c = 0, with b and c worked out per
  // pixel.
  double a = dx * dx + dy * dy - dr * dr;
  paint_pixels(*this, r, alpha, background, [&](double px, double py) -> int64_t {
    double x = iv[0] * px + iv[2] * py + iv[4], y = iv[1] * px + iv[3] * py + iv[5];
    double qx = x - x0, qy = y - y0;
    double b = qx * dx + qy * dy + r0 * dr, c = qx * qx + qy * qy - r0 * r0;
    double s;
    // With a near zero the equation is linear and the quadratic formula would divide by zero. This
    // happens when the distance between the centres equals the difference of the radii.
    if (std::fabs(a) < 1e-9) {
      if (std::fabs(b) < 1e-12) return -1;
      s = c / (2 * b);
      if (r0 + s * dr < 0) return -1;
    } else {
      double disc = b * b - a * c;
      if (disc < 0) return -1;
      double root = std::sqrt(disc);
      // For circles about one centre with radii 0 and 10 and a point 5 away, a = -100, b = 0 and c
      // = 25, so the root is 50 and the results are -0.5 and 0.5. A negative a swaps their order,
      // hence the max and min below.
      double s1 = (b + root) / a, s2 = (b - root) / a;
      double hi = std::max(s1, s2), lo = std::min(s1, s2);
      // A root counts only if its circle has no negative radius and lies within 0..1 or on an
      // extended side. The higher root is tried first because circles with larger s lie over those
      // with smaller s.
      auto allowed = [&](double t) { return r0 + t * dr >= 0 && (t <= 1 || extend[1]) && (t >= 0 || extend[0]); };
      if (allowed(hi)) {
        s = hi;
      } else if (allowed(lo)) {
        s = lo;
      } else {
        return -1;
      }
    }
    return colour_of_s(s);
  });
}

// ---- meshes ---------------------------------------------------------------------------------

namespace {

// Decodes the packed numbers of a mesh stream. Widths, decode and comps must be set and checked
// before the first read: the read methods index decode without a bounds check and divide by the
// largest raw value, which is zero for a width of 0.
struct MeshReader {
  MeshReader(const Bytes& data) : bits(data) {}
  BitReader bits;
  int bc = 0, bcomp = 0, bf = 0;
  // Low and high ends in pairs: x, y, then one pair for each colour component, which is why
  // colours start at index 4.
  std::vector<double> decode;
  size_t comps = 0;  // colour numbers per vertex: 1 with a function
  bool read_point(double& x, double& y) {
    uint64_t vx, vy;
    if (!bits.read(bc, vx) || !bits.read(bc, vy)) return false;
    // The largest raw value of the field maps to the high end of the range: with 8 bits and a
    // range of 0 to 100, raw 51 becomes 51 * 100 / 255 = 20.
    double max = std::ldexp(1.0, bc) - 1;
    x = decode[0] + vx * (decode[1] - decode[0]) / max;
    y = decode[2] + vy * (decode[3] - decode[2]) / max;
    return true;
  }
  bool read_colour(double* c) {
    double max = std::ldexp(1.0, bcomp) - 1;
    for (size_t i = 0; i < comps; ++i) {
      uint64_t v;
      if (!bits.read(bcomp, v)) return false;
      c[i] = decode[4 + 2 * i] + v * (decode[5 + 2 * i] - decode[4 + 2 * i]) / max;
    }
    return true;
  }
};

}  // namespace

// Reads each mesh type into one list of device-space triangles, adds them up with coverage in a
// buffer over the visible area, then turns the sums into colours and composites them. Painting
// each triangle straight to the target would blend shared edges with what lies beneath.
void DrawDevice::shade_mesh(const PDFDocument& doc, const PDFObject& shading, int type, const void* colours_v,
                            const Matrix& m, double alpha, int64_t background) {
  const ShadeColours& colours = *static_cast<const ShadeColours*>(colours_v);
  const Dict& dict = *shading.entries();
  if (!shading.is_stream()) return skip("shading", "mesh shading without stream data");
  auto data = decoded_stream_data(doc, shading);
  if (!data.ok()) return skip("shading", "mesh shading data");
  // With a function the vertices carry its parameter and not a colour. The parameter is
  // interpolated and turned into a colour at the end, so a triangle follows the function's course
  // between its corners.
  bool param = static_cast<bool>(colours.function);
  if (param && colours.function->inputs() != 1) return skip("shading", "mesh shading function");
  MeshReader in(*data);
  auto bc = dict_get_number(doc.objects, dict, "BitsPerCoordinate");
  auto bcomp = dict_get_number(doc.objects, dict, "BitsPerComponent");
  auto bf = dict_get_number(doc.objects, dict, "BitsPerFlag");
  in.bc = bc ? static_cast<int>(std::clamp(*bc, 0.0, 64.0)) : 0;
  in.bcomp = bcomp ? static_cast<int>(std::clamp(*bcomp, 0.0, 64.0)) : 0;
  // A missing coordinate or component width becomes 0 and is refused below, while a missing flag
  // width counts as 8.
  in.bf = bf ? static_cast<int>(std::clamp(*bf, 0.0, 64.0)) : 8;
  in.comps = param ? 1 : ColourRules::components(*colours.space);
  in.decode = numbers(doc, dict_get(doc.objects, dict, "Decode"));
  auto valid = [](int v, std::initializer_list<int> set) { return std::find(set.begin(), set.end(), v) != set.end(); };
  // These checks protect the reads that follow: decode must hold a pair for each value, and 32 is
  // the size of the component buffers. Lattice meshes have no flags, so type 5 skips the flag
  // width.
  if (!valid(in.bc, {1, 2, 4, 8, 12, 16, 24, 32}) || !valid(in.bcomp, {1, 2, 4, 8, 12, 16}) ||
      in.decode.size() < 4 + 2 * in.comps || in.comps > 32 || (type != 5 && !valid(in.bf, {1, 2, 4, 8})))
    return skip("shading", "mesh shading data");
  // Vertex colours: RGB x 255, or the parameter.
  auto colour = [&](const double* comps, double out[3]) {
    // A parameter goes into c[0] with the rest zeroed. A colour that cannot be converted becomes
    // black, so the vertex stays and the shape is kept.
    if (param) {
      out[0] = comps[0];
      out[1] = out[2] = 0;
    } else if (!colours.rgb(comps, in.comps, out)) {
      out[0] = out[1] = out[2] = 0;
    }
  };
  auto device = [&](double x, double y, Vertex& v) {
    v.x = m[0] * x + m[2] * y + m[4];
    v.y = m[1] * x + m[3] * y + m[5];
  };
  std::vector<Triangle> triangles;
  auto add = [&](const Vertex& a, const Vertex& b, const Vertex& c) {
    if (triangles.size() < kMaxTriangles) triangles.push_back(Triangle{{a, b, c}});
  };
  auto read_vertex = [&](Vertex& v) {
    double x, y, comps[32];
    if (!in.read_point(x, y) || !in.read_colour(comps)) return false;
    device(x, y, v);
    colour(comps, v.c);
    return true;
  };
  if (type == 4) {
    Vertex va, vb, vc;
    int have = 0;
    while (!in.bits.done() && triangles.size() < kMaxTriangles) {
      uint64_t flag;
      Vertex v;
      if (!in.bits.read(in.bf, flag) || !read_vertex(v)) break;
      // The next vertex starts on a byte border, so the rest of this byte is passed over.
      in.bits.align();
      // Until three vertices are there, they are gathered whatever their flag says; a later flag 0
      // starts a fresh triangle. After A, B, C, a vertex D with flag 1 gives B, C, D and with flag
      // 2 gives A, C, D.
      if (flag == 0 || have < 3) {
        if (flag == 0 && have >= 3) have = 0;
        (have == 0 ? va : have == 1 ? vb : vc) = v;
        if (++have == 3) add(va, vb, vc);
        continue;
      }
      if (flag == 1) {
        va = vb;
        vb = vc;
      } else {
        vb = vc;
      }
      vc = v;
      add(va, vb, vc);
    }
  } else if (type == 5) {
    auto per_row = dict_get_number(doc.objects, dict, "VerticesPerRow");
    if (!per_row || *per_row < 2 || *per_row > 1e7) return skip("shading", "mesh shading data");
    size_t n = static_cast<size_t>(*per_row);
    // Only two rows are held at a time. They grow as vertices are read, so a huge row length with
    // little data costs little memory.
    std::vector<Vertex> prev, cur;
    while (!in.bits.done() && triangles.size() < kMaxTriangles) {
      cur.clear();
      for (size_t i = 0; i < n; ++i) {
        Vertex v;
        if (!read_vertex(v)) break;
        cur.push_back(v);
      }
      // A row cut short by the end of the data is dropped, since the pairing below needs n
      // vertices in both rows.
      if (cur.size() < n) break;
      if (!prev.empty()) {
        // Each cell between two rows is split along the diagonal from prev[i] to cur[i + 1], so
        // rows of 3 vertices give 4 triangles.
        for (size_t i = 0; i + 1 < n; ++i) {
          add(prev[i], prev[i + 1], cur[i + 1]);
          add(prev[i], cur[i + 1], cur[i]);
        }
      }
      std::swap(prev, cur);
    }
  } else {
    // Patches: 12 boundary points (and 4 inner ones for type 7), 4 corner colours.
    const size_t points = type == 6 ? 12 : 16;
    // Points and colours of the last complete patch, from which a patch with flag 1, 2 or 3 takes
    // its first edge.
    double P[16][2] = {}, C[4][3] = {};
    bool have = false;
    size_t patches = 0;
    while (!in.bits.done() && patches < kMaxPatches && triangles.size() < kMaxTriangles) {
      uint64_t flag;
      if (!in.bits.read(in.bf, flag)) break;
      if (flag > 3) break;
      double NP[16][2] = {}, NC[4][3] = {};
      size_t first = 0, firstc = 0;
      if (flag != 0) {
        if (!have) break;
        // Indexed by the flag: which four old boundary points become points 0 to 3, and below
        // which two old colours become colours 0 and 1. Flag 1 takes points 3 to 6 and colours 1
        // and 2. Row 0 is only a filler.
        static constexpr int kEdge[4][4] = {{0, 0, 0, 0}, {3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
        static constexpr int kEdgeColours[4][2] = {{0, 0}, {1, 2}, {2, 3}, {3, 0}};
        for (int i = 0; i < 4; ++i) {
          NP[i][0] = P[kEdge[flag][i]][0];
          NP[i][1] = P[kEdge[flag][i]][1];
        }
        for (int i = 0; i < 2; ++i)
          for (int k = 0; k < 3; ++k) NC[i][k] = C[kEdgeColours[flag][i]][k];
        // The shared edge is not in the stream, so reading resumes at point 4 and colour 2.
        first = 4;
        firstc = 2;
      }
      bool ok = true;
      for (size_t i = first; i < points && ok; ++i) ok = in.read_point(NP[i][0], NP[i][1]);
      for (size_t i = firstc; i < 4 && ok; ++i) {
        double comps[32];
        ok = in.read_colour(comps);
        if (ok) colour(comps, NC[i]);
      }
      if (!ok) break;
      in.bits.align();
      // Copied only once the whole patch was read. The lengths are 16 points of 2 doubles and 4
      // colours of 3.
      std::copy(&NP[0][0], &NP[0][0] + 32, &P[0][0]);
      std::copy(&NC[0][0], &NC[0][0] + 12, &C[0][0]);
      have = true;
      ++patches;
      // The grid p[i][j]: i along u (columns), j along v (rows).
      double g[4][4][2];
      // The stream lists the boundary as a walk around the patch; this gives the grid place of
      // each point, with points 0, 3, 6 and 9 at the corners.
      static constexpr int kBoundary[12][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 3}, {2, 3},
                                               {3, 3}, {3, 2}, {3, 1}, {3, 0}, {2, 0}, {1, 0}};
      for (int i = 0; i < 12; ++i)
        for (int k = 0; k < 2; ++k) g[kBoundary[i][0]][kBoundary[i][1]][k] = P[i][k];
      for (int k = 0; k < 2; ++k) {
        // Type 7 brings its inner points in the stream. For type 6 they are derived from the
        // boundary, so both types use the same surface formula below. The weights sum to 9 (-4 +
        // 12 - 4 + 6 - 1), so after the division moving the boundary moves the inner points
        // equally.
        if (type == 7) {
          g[1][1][k] = P[12][k];
          g[1][2][k] = P[13][k];
          g[2][2][k] = P[14][k];
          g[2][1][k] = P[15][k];
        } else {
          auto p = [&](int i, int j) { return g[i][j][k]; };
          g[1][1][k] =
              (-4 * p(0, 0) + 6 * (p(0, 1) + p(1, 0)) - 2 * (p(0, 3) + p(3, 0)) + 3 * (p(3, 1) + p(1, 3)) - p(3, 3)) /
              9;
          g[1][2][k] =
              (-4 * p(0, 3) + 6 * (p(0, 2) + p(1, 3)) - 2 * (p(0, 0) + p(3, 3)) + 3 * (p(3, 2) + p(1, 0)) - p(3, 0)) /
              9;
          g[2][1][k] =
              (-4 * p(3, 0) + 6 * (p(3, 1) + p(2, 0)) - 2 * (p(3, 3) + p(0, 0)) + 3 * (p(0, 1) + p(2, 3)) - p(0, 3)) /
              9;
          g[2][2][k] =
              (-4 * p(3, 3) + 6 * (p(3, 2) + p(2, 3)) - 2 * (p(3, 0) + p(0, 3)) + 3 * (p(0, 2) + p(2, 0)) - p(0, 0)) /
              9;
        }
      }
      double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
      for (auto& col : g)
        for (auto& pt : col) {
          Vertex v;
          device(pt[0], pt[1], v);
          bx0 = std::min(bx0, v.x), bx1 = std::max(bx1, v.x), by0 = std::min(by0, v.y), by1 = std::max(by1, v.y);
        }
      double extent = std::max(bx1 - bx0, by1 - by0);
      // Steps per side follow the patch's size on the device, about one per 4 pixels: an extent of
      // 50 gives 13 steps. At least 2 and at most 24 are used, and an extent that is not finite
      // gives 2.
      int n = static_cast<int>(std::clamp(std::isfinite(extent) ? std::ceil(extent / 4) : 2.0, 2.0, 24.0));
      // The cubic Bernstein weights. They sum to 1 and at t = 0 are 1, 0, 0, 0, so the surface
      // meets its corner points.
      auto bern = [](double t, double out[4]) {
        double s = 1 - t;
        out[0] = s * s * s, out[1] = 3 * t * s * s, out[2] = 3 * t * t * s, out[3] = t * t * t;
      };
      std::vector<Vertex> grid(static_cast<size_t>(n + 1) * (n + 1));
      for (int a = 0; a <= n; ++a) {
        double u = double(a) / n, bu[4];
        bern(u, bu);
        for (int b = 0; b <= n; ++b) {
          double v = double(b) / n, bv[4];
          bern(v, bv);
          double x = 0, y = 0;
          for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) {
              x += bu[i] * bv[j] * g[i][j][0];
              y += bu[i] * bv[j] * g[i][j][1];
            }
          Vertex& out = grid[static_cast<size_t>(a) * (n + 1) + b];
          device(x, y, out);
          // Corner colours: C0 at (0,0), C1 at (0,1), C2 at (1,1), C3 at (1,0).
          for (int k = 0; k < 3; ++k)
            out.c[k] = (1 - u) * (1 - v) * C[0][k] + (1 - u) * v * C[1][k] + u * v * C[2][k] + u * (1 - v) * C[3][k];
        }
      }
      // Cells are added in rising u, then v. Where a patch folds over itself, later triangles
      // cover earlier ones.
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) {
          const Vertex& p00 = grid[static_cast<size_t>(a) * (n + 1) + b];
          const Vertex& p01 = grid[static_cast<size_t>(a) * (n + 1) + b + 1];
          const Vertex& p10 = grid[static_cast<size_t>(a + 1) * (n + 1) + b];
          const Vertex& p11 = grid[static_cast<size_t>(a + 1) * (n + 1) + b + 1];
          add(p00, p10, p11);
          add(p00, p11, p01);
        }
    }
  }
  if (triangles.empty()) return;
  // The device box of every vertex, cut to the pixmap and the clip.
  double bx0 = INFINITY, by0 = INFINITY, bx1 = -INFINITY, by1 = -INFINITY;
  for (const Triangle& t : triangles)
    for (const Vertex& v : t.v) {
      // A vertex that is not finite must not spoil the box; its triangles are dropped later by the
      // determinant test.
      if (!std::isfinite(v.x) || !std::isfinite(v.y)) continue;
      bx0 = std::min(bx0, v.x), bx1 = std::max(bx1, v.x), by0 = std::min(by0, v.y), by1 = std::max(by1, v.y);
    }
  if (!(bx1 >= bx0) || !(by1 >= by0)) return;
  int r[4] = {target_->x(), target_->y(), target_->x() + target_->width(), target_->y() + target_->height()};
  if (clip_) {
    if (clip_->empty) return;
    r[0] = std::max(r[0], clip_->x0), r[1] = std::max(r[1], clip_->y0);
    r[2] = std::min(r[2], clip_->x1), r[3] = std::min(r[3], clip_->y1);
  }
  r[0] = std::max(r[0], static_cast<int>(std::max(-2e9, std::floor(bx0))));
  r[1] = std::max(r[1], static_cast<int>(std::max(-2e9, std::floor(by0))));
  r[2] = std::min(r[2], static_cast<int>(std::min(2e9, std::ceil(bx1))));
  r[3] = std::min(r[3], static_cast<int>(std::min(2e9, std::ceil(by1))));
  if (r[2] <= r[0] || r[3] <= r[1]) return;
  uint64_t area = uint64_t(r[2] - r[0]) * uint64_t(r[3] - r[1]);
  if (area > kMaxMeshPixels) return skip("shading", "mesh area too large");
  const int aw = r[2] - r[0];
  const int channels = param ? 1 : 3;
  // acc holds colour or parameter times coverage and acc_a the coverage itself, so the average is
  // found by dividing at the end.
  std::vector<float> acc(area * channels, 0.0f), acc_a(area, 0.0f);
  std::vector<double> cov(static_cast<size_t>(aw) + 2);
  for (const Triangle& t : triangles) {
    const Vertex &A = t.v[0], &B = t.v[1], &C = t.v[2];
    // Twice the signed area. It divides the weights below, so slivers near zero are skipped; its
    // sign cancels there, and both windings work.
    double det = (B.x - A.x) * (C.y - A.y) - (C.x - A.x) * (B.y - A.y);
    if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) continue;
    double ty0 = std::min({A.y, B.y, C.y}), ty1 = std::max({A.y, B.y, C.y});
    int row0 = std::max(r[1], static_cast<int>(std::max(-2e9, std::floor(ty0))));
    int row1 = std::min(r[3], static_cast<int>(std::min(2e9, std::ceil(ty1))));
    for (int y = row0; y < row1; ++y) {
      int lo = aw, hi = -1;
      // Four sample lines per pixel row, at 0.125, 0.375, 0.625 and 0.875. Across the row the
      // coverage is exact, so only the vertical direction is sampled.
      for (int k = 0; k < 4; ++k) {
        double sy = y + (k + 0.5) / 4;
        double xs[3];
        int nx = 0;
        const Vertex* e[3][2] = {{&A, &B}, {&B, &C}, {&C, &A}};
        for (auto& edge : e) {
          const Vertex &p = *edge[0], &q = *edge[1];
          // One end of each edge counts and the other does not, so a line through a vertex does
          // not count it twice and a horizontal edge is left out, which also avoids dividing by
          // zero. A line thus crosses two edges or none.
          if ((p.y <= sy && sy < q.y) || (q.y <= sy && sy < p.y))
            xs[nx++] = p.x + (sy - p.y) / (q.y - p.y) * (q.x - p.x);
        }
        if (nx < 2) continue;
        double x0 = std::min(xs[0], xs[1]) - r[0], x1 = std::max(xs[0], xs[1]) - r[0];
        x0 = std::max(0.0, x0), x1 = std::min(double(aw), x1);
        if (!(x1 > x0)) continue;
        int i0 = static_cast<int>(x0), i1 = std::min(aw - 1, static_cast<int>(x1));
        for (int i = i0; i <= i1; ++i) {
          // A span from 2.25 to 4.5 covers pixel 2 by 0.75, pixel 3 by 1 and pixel 4 by 0.5; each
          // counts a quarter, for one of the four lines.
          double overlap = std::min(x1, i + 1.0) - std::max(x0, double(i));
          if (overlap > 0) cov[i] += 0.25 * overlap;
        }
        lo = std::min(lo, i0), hi = std::max(hi, i1);
      }
      for (int i = lo; i <= hi; ++i) {
        double c = std::min(1.0, cov[i]);
        // Cleared before any of the skips below, because the same row buffer serves the next row
        // and the next triangle.
        cov[i] = 0;
        if (c < 1.0 / 512) continue;
        double px = r[0] + i + 0.5, py = y + 0.5;
        double wa = ((B.x - px) * (C.y - py) - (C.x - px) * (B.y - py)) / det;
        double wb = ((C.x - px) * (A.y - py) - (A.x - px) * (C.y - py)) / det;
        double wc = 1 - wa - wb;
        // The centre of an edge pixel may lie outside the triangle, which makes a weight negative.
        // Cutting it to 0 and scaling the sum back to 1 keeps the colour between those of the
        // corners: 1.1, -0.1, 0 becomes 1, 0, 0.
        wa = std::max(0.0, wa), wb = std::max(0.0, wb), wc = std::max(0.0, wc);
        double sum = wa + wb + wc;
        if (!(sum > 0)) continue;
        wa /= sum, wb /= sum, wc /= sum;
        size_t at = static_cast<size_t>(y - r[1]) * aw + i;
        float& a = acc_a[at];
        for (int k = 0; k < channels; ++k) {
          double v = wa * A.c[k] + wb * B.c[k] + wc * C.c[k];
          float& s = acc[at * channels + k];
          // Coverage that still fits in the pixel is added, so neighbours with 0.4 and 0.6 along a
          // shared edge fill it without a seam. Beyond 1 the triangles overlap and the later one
          // is laid over the sum. The coverage is updated after this loop, as each channel must
          // see the old value.
          s = a + c <= 1 + 1e-6 ? static_cast<float>(s + c * v) : static_cast<float>(c * v + s * (1 - c));
        }
        a = a + c <= 1 + 1e-6 ? static_cast<float>(a + c) : static_cast<float>(c + a * (1 - c));
      }
    }
  }
  std::array<double, 3> table[256];
  double t0 = 0, t1 = 1;
  if (param) {
    if (in.decode.size() >= 6) t0 = in.decode[4], t1 = in.decode[5];
    for (int i = 0; i < 256; ++i) {
      double rgb[3] = {0, 0, 0};
      // If the evaluation fails, rgb keeps its zeros and the entry is black.
      colours.of_t(t0 + (t1 - t0) * i / 255.0, rgb);
      table[i] = {rgb[0], rgb[1], rgb[2]};
    }
  }
  // An empty parameter range would divide by zero; with 1 in its place, a parameter equal to t0
  // picks entry 0.
  double span = t1 - t0 == 0 ? 1 : t1 - t0;
  // Meaningful only if there is a background; the uses below test for that first.
  double bg[3] = {double((background >> 16) & 255), double((background >> 8) & 255), double(background & 255)};
  std::vector<float> clip(static_cast<size_t>(aw));
  for (int y = r[1]; y < r[3]; ++y) {
    if (!clip_row(y, r[0], r[2], clip.data())) continue;
    for (int i = 0; i < aw; ++i) {
      float cc = clip[i];
      if (!(cc > 0)) continue;
      size_t at = static_cast<size_t>(y - r[1]) * aw + i;
      double a = acc_a[at];
      double rgb[3];
      // No triangle reached this pixel: it gets the full background, or stays as it is without
      // one.
      if (a <= 0) {
        if (background < 0) continue;
        std::copy(bg, bg + 3, rgb);
        a = 1;
      } else {
        if (param) {
          // Dividing by the coverage gives back the mean parameter, which is then rounded to one
          // of the 256 entries.
          double tv = acc[at] / a;
          int idx = static_cast<int>(std::clamp(std::floor((tv - t0) / span * 255 + 0.5), 0.0, 255.0));
          std::copy(table[idx].begin(), table[idx].end(), rgb);
        } else {
          for (int k = 0; k < 3; ++k) rgb[k] = acc[at * 3 + k] / a;
        }
        // The cap comes after the division, which needs the raw sum; the tolerance in the adding
        // step can leave that sum slightly over 1.
        a = std::min(1.0, a);
        // At the mesh's soft edge the background fills the rest of the pixel: coverage 0.25 gives
        // a quarter mesh colour and three quarters background, then counts as full so that the
        // target does not shine through.
        if (background >= 0 && a < 1) {
          for (int k = 0; k < 3; ++k) rgb[k] = rgb[k] * a + bg[k] * (1 - a);
          a = 1;
        }
      }
      composite(r[0] + i, y, rgb, a * alpha * cc);
    }
  }
}

}  // namespace tarvik
