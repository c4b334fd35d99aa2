// The engine's Unicode rules over any sequence of code units (recognised text is outside
// input): normalisation is idempotent, NFKC text is its own NFC, every level is in range and
// the visual order is a permutation, whatever the direction. Three bytes make one unit; a
// high first byte picks one of the characters the rules treat specially.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "unicode/bidi.h"
#include "unicode/normalize.h"

using namespace tarvik::unicode;

namespace {

const char32_t kSpecial[] = {0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,  0x2067, 0x2068,  0x2069, 0x200C,
                             0x200D, 0x200E, 0x200F, 0x2029, 0x0009, 0x0020,  0x0028, 0x0029,  0x005B, 0x005D,
                             0x2329, 0x232A, 0x3008, 0x3009, 0x0031, 0x002B,  0x002C, 0x0024,  0x0661, 0x06F1,
                             0x05D0, 0x0627, 0x0041, 0x0300, 0x0323, 0x064E,  0x1100, 0x1161,  0x11A8, 0xAC00,
                             0x00C5, 0x212B, 0x0958, 0xFB01, 0xFDFA, 0x1D15E, 0xD800, 0x110000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::u32string text;
  for (size_t i = 0; i + 3 <= size && text.size() < 1024; i += 3) {
    const uint32_t v = data[i] | (data[i + 1] << 8) | (data[i + 2] << 16);
    if (data[i] >= 0xC0)
      text.push_back(kSpecial[v % (sizeof kSpecial / sizeof kSpecial[0])]);
    else
      text.push_back(static_cast<char32_t>((v >> 8) % 0x110000));
  }
  const std::u32string composed = nfc(text), compatible = nfkc(text);
  if (nfc(composed) != composed || nfkc(compatible) != compatible || nfc(compatible) != compatible) std::abort();
  for (ParagraphDirection direction :
       {ParagraphDirection::left_to_right, ParagraphDirection::right_to_left, ParagraphDirection::automatic}) {
    BidiLevels levels = bidi_levels(text, direction);
    if (levels.levels.size() != text.size()) std::abort();
    for (std::uint8_t l : levels.levels)
      if (l > 126 && l != kRemovedLevel) std::abort();
    std::vector<std::size_t> order = visual_order(text, levels);
    std::vector<bool> seen(text.size());
    if (order.size() != text.size()) std::abort();
    for (std::size_t i : order) {
      if (i >= text.size() || seen[i]) std::abort();
      seen[i] = true;
    }
  }
  return 0;
}
