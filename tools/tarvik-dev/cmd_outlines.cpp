// tarvik-dev outlines FONTFILE [--glyph GID|NAME]: one JSON line per glyph of a TrueType,
// OpenType, CFF or Type 1 program: glyph (its id), name (when the program names its
// glyphs) and commands in the program's units (["M",x,y], ["L",x,y], ["Q",x1,y1,x,y],
// ["C",x1,y1,x2,y2,x,y], ["Z"]), or error when the glyph cannot be interpreted. A program
// that cannot be read prints its message and exits 1.
#include <cmath>
#include <cstdio>
#include <string>

#include "command.h"
#include "fontprog/font_program.h"
#include "lib/json.h"

namespace tarvik::dev {
namespace {

// Dumps glyph outlines as hand-built JSON lines. After the font program is read, run either
// resolves one glyph or walks all ids from 0, and glyph_line turns each into a line, pairing the
// outline's drawing operations with its flat coordinate list. Numbers pass through append_number,
// which shortens them to at most six decimals.
void append_number(std::string& out, double v) {
  if (!std::isfinite(v)) {
    // JSON has no form for infinity or NaN.
    out += "null";
    return;
  }
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%.6f", v);
  std::string_view text(buf, n > 0 ? static_cast<size_t>(n) : 0);
  while (text.back() == '0') text.remove_suffix(1);
  // With the zeros gone the point may be last: 12.500000 has become 12.5, but 3.000000 is now "3."
  // and still has to lose its point.
  if (text.back() == '.') text.remove_suffix(1);
  // A tiny negative such as -0.0000001 rounds to -0.000000 and is trimmed to "-0"; it is written
  // as plain 0.
  if (text == "-0") text = "0";
  out += text;
}

std::string glyph_line(const FontProgram& program, uint32_t glyph) {
  std::string out = "{\"glyph\":" + std::to_string(glyph);
  if (auto name = program.glyph_name(glyph)) {
    out += ",\"name\":";
    json_quote(out, *name);
  }
  auto outline = program.outline(glyph);
  if (!outline.ok()) {
    out += ",\"error\":";
    json_quote(out, outline.error());
    // The name, if there is one, is already in the line, so a failing glyph can still be
    // identified. The caller carries on with the next glyph.
    return out + "}\n";
  }
  out += ",\"commands\":[";
  // Index into coords, carried across all operations. Each takes two values per point, so Move,
  // Line, Quad, Close consume 2 + 2 + 4 + 0 = 8 values. A wrong point count for one operation
  // would shift every later one.
  size_t c = 0;
  bool first = true;
  for (GlyphOutline::Op op : outline->ops) {
    if (!first) out += ',';
    first = false;
    // Stays 0 for Close, which therefore prints no coordinates.
    size_t points = 0;
    switch (op) {
      case GlyphOutline::Op::Move:
        out += "[\"M\"";
        points = 1;
        break;
      case GlyphOutline::Op::Line:
        out += "[\"L\"";
        points = 1;
        break;
      case GlyphOutline::Op::Quad:
        out += "[\"Q\"";
        points = 2;
        break;
      case GlyphOutline::Op::Cubic:
        out += "[\"C\"";
        points = 3;
        break;
      case GlyphOutline::Op::Close: out += "[\"Z\""; break;
    }
    for (size_t i = 0; i < 2 * points; ++i) {
      out += ',';
      append_number(out, outline->coords[c++]);
    }
    out += ']';
  }
  return out + "]}\n";
}

int run(const Args& args) {
  const char* usage = "outlines FONTFILE [--glyph GID|NAME]";
  std::string file, glyph;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--glyph" && i + 1 < args.size()) {
      glyph = args[++i];
    } else if (file.empty()) {
      file = args[i];
    } else {
      return usage_error(usage);
    }
  }
  if (file.empty()) return usage_error(usage);
  std::vector<uint8_t> data;
  std::string error;
  if (!read_file(file, data, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  auto program = FontProgram::read(ByteView(data));
  if (!program.ok()) {
    std::fprintf(stderr, "%s\n", program.error().c_str());
    return 1;
  }
  std::string out;
  if (!glyph.empty()) {
    std::optional<uint32_t> id;
    // At most nine digits, so the largest value, 999999999, fits 32 bits and stoul cannot
    // overflow. Anything else, longer digit strings included, is looked up as a name.
    if (glyph.find_first_not_of("0123456789") == std::string::npos && glyph.size() < 10) {
      id = static_cast<uint32_t>(std::stoul(glyph));
    } else {
      id = program->glyph_by_name(glyph);
    }
    // Covers both an unknown name and an id past the last glyph.
    if (!id || *id >= program->glyph_count()) {
      std::fprintf(stderr, "no glyph %s\n", glyph.c_str());
      return 1;
    }
    out = glyph_line(*program, *id);
    return write_stdout(reinterpret_cast<const uint8_t*>(out.data()), out.size()) ? 0 : 1;
  }
  for (uint32_t g = 0; g < program->glyph_count(); ++g) {
    out += glyph_line(*program, g);
    // Writes out whenever more than 1 MiB has gathered, so a large font does not build its whole
    // dump in memory.
    if (out.size() > (1u << 20)) {
      if (!write_stdout(reinterpret_cast<const uint8_t*>(out.data()), out.size())) return 1;
      out.clear();
    }
  }
  // Writes what is left since the last flush.
  return write_stdout(reinterpret_cast<const uint8_t*>(out.data()), out.size()) ? 0 : 1;
}

const DevCommand kOutlines("outlines", "outlines FONTFILE [--glyph GID|NAME]", run);

}  // namespace
}  // namespace tarvik::dev
