// The removed-text record of one redaction and the tests made against it: whether a
// retained text, name, byte run or list of numbers repeats what the redaction removed.
// Needles come from the record's runs each time a test is made after the record grew.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/failure.h"
#include "redaction/rewrite.h"

namespace tarvik::redaction {

// Glyphs (their Unicode length plus their code length) a record may hold.
inline constexpr uint64_t kRecordLimit = 4194304;
inline constexpr size_t kLeakCacheTexts = 1024;
inline constexpr size_t kByteWindow = 4194304;
inline constexpr size_t kByteWindowOverlap = 65536;

// The leak refusal, with its detail in the parenthesis (none when empty).
CodedFailure leak_refusal(std::string_view detail);

// Folding and word splitting of needles and tested texts (UTF-8 in, UTF-8 out).
std::string fold_text(std::string_view utf8);
std::vector<std::string> text_words(std::string_view utf8);

class RemovedText : public RemovedTextRecord {
 public:
  // One text-showing operator: its glyphs in order, each removed or retained.
  void add(const SharedFont& font, const std::vector<RemovedGlyph>& glyphs) override;
  // A removed annotation's or field's text: every glyph counts as removed.
  void add_text(std::string_view text) override;
  bool numbers_spell_removed_text(const std::vector<double>& numbers) const override;

  // A run as it is (tests and the developer driver).
  void add_run(std::string_view text);
  bool over_limit() const { return total_ > kRecordLimit; }
  uint64_t total() const { return total_; }
  bool empty() const { return runs_.empty() && tail_.empty() && raw_tail_.empty(); }
  const std::set<std::string>& runs() const { return runs_; }
  std::string_view tail() const { return tail_; }
  std::string_view raw_tail() const { return raw_tail_; }

  // The tests. Texts are UTF-8; the byte test reads its bytes as Latin-1.
  bool text_test(std::string_view text, bool short_words = true) const;
  bool long_test(std::string_view text) const;
  bool byte_test(ByteView bytes) const;
  bool numeric_test(const std::vector<double>& numbers) const;

  // The needles as the tests use them (folded long needles, short words).
  const std::set<std::string>& long_needles() const;
  const std::set<std::string>& short_needles() const;

 private:
  void count(std::string_view text, uint32_t code_length);
  void build() const;
  bool test_variants(std::string_view text, bool short_words, size_t min_long) const;
  bool cached(int mode, std::string_view text, bool& hit) const;
  void remember(int mode, std::string_view text, bool hit) const;

  std::set<std::string> runs_;
  std::string tail_, raw_tail_;
  uint64_t total_ = 0;
  uint64_t version_ = 0;

  mutable uint64_t built_ = UINT64_MAX;
  mutable std::set<std::string> long_, short_;
  mutable std::vector<std::string> long_all_;  // the long needles in order
  mutable std::vector<std::string> long6_;     // long needles of at least 6 characters
  mutable std::map<std::string, bool, std::less<>> cache_[3];
};

}  // namespace tarvik::redaction
