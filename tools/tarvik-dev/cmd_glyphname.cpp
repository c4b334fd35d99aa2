// tarvik-dev glyphname NAME...: the code points of each glyph name's text, one line per
// name, as upper-case hex separated by spaces (an empty line for no text).
#include <cstdio>
#include <string>

#include "command.h"
#include "fontdata/glyph_names.h"
#include "lib/utf8.h"

namespace tarvik::dev {
namespace {

int run(const Args& args) {
  if (args.empty()) return usage_error("glyphname NAME...");
  std::string out;
  for (const std::string& name : args) {
    std::string text = glyph_name_to_unicode(name);
    char buf[16];
    bool first = true;
    for (size_t pos = 0; pos < text.size();) {
      std::snprintf(buf, sizeof buf, "%s%04X", first ? "" : " ", next_utf8(text, pos));
      out += buf;
      first = false;
    }
    out.push_back('\n');
  }
  return write_stdout(reinterpret_cast<const uint8_t*>(out.data()), out.size()) ? 0 : 1;
}

const DevCommand kGlyphName("glyphname", "glyphname NAME...", run);

}  // namespace
}  // namespace tarvik::dev
