// The Unicode Bidirectional Algorithm (UAX #9) over UTF-32 text: the embedding levels of
// each paragraph (explicit embeddings and isolates, weak and neutral types, paired
// brackets, implicit levels), then the visual order of one line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tarvik::unicode {

enum class BidiClass : std::uint8_t {
  L,
  R,
  AL,
  EN,
  ES,
  ET,
  AN,
  CS,
  NSM,
  BN,
  B,
  S,
  WS,
  ON,
  LRE,
  LRO,
  RLE,
  RLO,
  PDF,
  LRI,
  RLI,
  FSI,
  PDI
};

enum class ParagraphDirection { left_to_right, right_to_left, automatic };

// The level of a character that the explicit rules remove (embedding and override marks,
// boundary neutrals).
constexpr std::uint8_t kRemovedLevel = 0xFF;

struct BidiParagraph {
  std::size_t start = 0, end = 0;  // character indices; a paragraph separator ends its paragraph
  std::uint8_t level = 0;
};

struct BidiLevels {
  std::uint8_t paragraph_level = 0;  // of the first paragraph
  std::vector<std::uint8_t> levels;  // per character: its resolved level, or kRemovedLevel
  std::vector<BidiParagraph> paragraphs;
};

BidiClass bidi_class(char32_t c);
// The Bidi_Mirroring_Glyph of c, or c itself.
char32_t bidi_mirror(char32_t c);

// Levels of text, split into paragraphs at paragraph separators, each with the given
// direction (automatic: its first strong character's).
BidiLevels bidi_levels(std::u32string_view text, ParagraphDirection direction);
// The same from classes alone (no character is a paired bracket).
BidiLevels bidi_levels_of_classes(const std::vector<BidiClass>& classes, ParagraphDirection direction);

// The levels of text taken as one line (L1): separators, and white space and isolate marks
// before them or at the line's end, at their paragraph's level.
std::vector<std::uint8_t> line_levels(std::u32string_view text, const BidiLevels& levels);
std::vector<std::uint8_t> line_levels_of_classes(const std::vector<BidiClass>& classes, const BidiLevels& levels);

// Indices of text in visual order, the text taken as one line: trailing white space and
// separators reset to the paragraph level, then runs reversed from the highest level down
// to the lowest odd one. Removed characters keep their place after the character before
// them (or, among trailing white space, at the paragraph level), so every index appears once.
std::vector<std::size_t> visual_order(std::u32string_view text, const BidiLevels& levels);
std::vector<std::size_t> visual_order_of_classes(const std::vector<BidiClass>& classes, const BidiLevels& levels);

}  // namespace tarvik::unicode
