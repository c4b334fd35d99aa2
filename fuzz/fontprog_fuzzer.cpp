// Font programs to outlines: the first byte chooses how the rest is framed (as given, as a
// bare CFF program, or as a Type 1 program) and every glyph's outline is taken.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fontprog/font_program.h"
#include "redaction/cff_rebuild.h"
#include "redaction/leak_scan.h"
#include "redaction/truetype_rebuild.h"
#include "redaction/type1_rebuild.h"

using namespace tarvik;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  Bytes program;
  switch (data[0] % 3) {
    case 1:
      if (size < 3 || data[1] != 1 || data[2] != 0) program = {1, 0, 4, 4};
      break;
    case 2:
      if (size < 2 || data[1] != '%') {
        std::string_view header = "%!PS-AdobeFont-1.0: Fuzz\n";
        program.assign(header.begin(), header.end());
      }
      break;
    default: break;
  }
  program.insert(program.end(), data + 1, data + size);
  // The leak scans of the program read it as a hostile file too.
  redaction::RemovedText record;
  record.add_run("Fuzzing");
  (void)redaction::scan_type1_program(ByteView(program), record);
  (void)redaction::scan_cff_program(ByteView(program), record);
  (void)redaction::scan_sfnt_program(ByteView(program), record);
  // The CFF rebuild reads its program strictly, whatever the reader made of it.
  if (!program.empty() && program[0] == 1) (void)redaction::rebuild_cff(ByteView(program), {}, false, std::nullopt);
  auto read = FontProgram::read(ByteView(program));
  if (!read.ok()) return 0;
  for (uint32_t g = 0; g < read->glyph_count() && g < 65536; ++g) (void)read->outline(g);
  // TrueType programs are rebuilt with every glyph kept, then half of them, and read again.
  if (read->format() == FontProgramFormat::TrueType) {
    for (uint32_t step : {1u, 2u}) {
      std::vector<redaction::KeptGlyph> kept;
      for (uint32_t g = 0; g < read->glyph_count() && g < 65536; g += step) kept.push_back({1, g, g});
      auto rebuilt = redaction::rebuild_truetype(ByteView(program), kept, {}, std::string("R1"));
      if (rebuilt.ok()) (void)FontProgram::read(ByteView(rebuilt->program));
    }
  }
  // Type 1 programs: the codes of the built-in encoding, all of them and then half.
  if (read->format() == FontProgramFormat::Type1) {
    for (uint32_t step : {1u, 2u}) {
      std::map<uint32_t, std::string> codes;
      for (uint32_t c = 0; c < 256; c += step)
        if (auto g = read->builtin_glyph(uint8_t(c)))
          if (auto name = read->glyph_name(*g)) codes[c] = *name;
      auto rebuilt = redaction::rebuild_type1(ByteView(program), codes, std::string("R1"));
      if (rebuilt.ok()) (void)FontProgram::read(ByteView(rebuilt->program));
    }
  }
  // CFF programs likewise, as a CID font's (CID-keyed output) or a simple font's.
  if (read->format() == FontProgramFormat::Cff || read->format() == FontProgramFormat::OpenTypeCff) {
    bool opentype = read->format() == FontProgramFormat::OpenTypeCff;
    for (uint32_t step : {1u, 2u}) {
      for (bool cids : {true, false}) {
        std::vector<redaction::KeptGlyph> kept;
        for (uint32_t g = 0; g < read->glyph_count() && g < 65536; g += step) kept.push_back({cids ? 1 : 0, g, g});
        auto rebuilt = opentype ? redaction::rebuild_opentype_cff(ByteView(program), kept, {}, cids, std::string("R1"))
                                : redaction::rebuild_cff(ByteView(program), kept, cids, std::string("R1"));
        if (rebuilt.ok()) (void)FontProgram::read(ByteView(rebuilt->program));
      }
    }
  }
  return 0;
}
