// tarvik-dev bidi ltr|rtl|auto: the visual order of each line of UTF-8 text read from
// standard input (the line taken as one paragraph with that direction), as the code point
// indices in visual order separated by spaces, one line per input line.
#include <string>
#include <string_view>

#include "command.h"
#include "lib/utf8.h"
#include "unicode/bidi.h"

namespace tarvik::dev {
namespace {

const char kUsage[] = "bidi ltr|rtl|auto < LINES";

int run(const Args& args) {
  if (args.size() != 1) return usage_error(kUsage);
  unicode::ParagraphDirection direction;
  if (args[0] == "ltr")
    direction = unicode::ParagraphDirection::left_to_right;
  else if (args[0] == "rtl")
    direction = unicode::ParagraphDirection::right_to_left;
  else if (args[0] == "auto")
    direction = unicode::ParagraphDirection::automatic;
  else
    return usage_error(kUsage);
  std::vector<uint8_t> input;
  if (!read_stdin(input)) return 1;
  std::string_view all(reinterpret_cast<const char*>(input.data()), input.size());
  std::string out;
  while (!all.empty()) {
    std::size_t end = all.find('\n');
    std::string_view line = all.substr(0, end);
    all = end == std::string_view::npos ? std::string_view() : all.substr(end + 1);
    std::u32string text;
    for (std::size_t pos = 0; pos < line.size();) text.push_back(next_utf8(line, pos));
    unicode::BidiLevels levels = unicode::bidi_levels(text, direction);
    bool first = true;
    for (std::size_t i : unicode::visual_order(text, levels)) {
      if (!first) out.push_back(' ');
      out += std::to_string(i);
      first = false;
    }
    out.push_back('\n');
  }
  return write_stdout(reinterpret_cast<const uint8_t*>(out.data()), out.size()) ? 0 : 1;
}

const DevCommand kBidi("bidi", kUsage, run);

}  // namespace
}  // namespace tarvik::dev
