// Reading a redacted copy back against its original: whether every word and image under
// the marks is gone, the marked areas render blank and nothing outside them was lost.
// It knows nothing of how the copy was made: only the document, page, structured-text,
// device and image operations are used, so it can judge any redaction.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/bytes.h"
#include "lib/json.h"
#include "render/font_face.h"

namespace tarvik {

struct ProofCheck {
  std::string id;
  std::string title;
  std::string status;  // pass, fail, not-checked
  std::string detail;
  std::vector<std::string> evidence;
  std::string severity = "normal";  // normal or blocker
};

struct ProofOptions {
  StandardFonts* fonts = nullptr;
  std::vector<int64_t> rasterised_pages;
  std::string date;  // YYYY-MM-DD, the caller's local date
  double time_limit_ms = 45000;
};

struct ProofResult {
  std::string verdict;  // verified, failed, could-not-verify
  std::string summary;
  std::string html;
  std::vector<std::string> reasons;
  double duration_ms = 0;
  std::vector<ProofCheck> checks;
};

// `marks` is the caller's regions array ({page, rect: [x0, y0, x1, y1]} in user space,
// pages from 1); its faults are the proof's own findings. Never fails.
ProofResult prove_redaction(ByteView original, ByteView redacted, const JsonValue& marks, const ProofOptions& options);

// The answer of a proof that could not start (a caller's argument of the wrong kind): one
// unchecked check `proof` with the sentence, verdict could-not-verify.
ProofResult proof_not_run(const std::string& reason, const ProofOptions& options);

// The result as one JSON object: verdict, summary, reasons, durationMs, checks.
JsonValue proof_result_json(const ProofResult& result);

// Whether `text` holds `word` as a whole word: neither neighbour a letter, digit or "_",
// and beside a word that starts (ends) with a digit, no digit or "." either.
bool contains_whole_word(std::string_view text, std::string_view word);

// "28 December 2026" from "2026-12-28"; the text itself when it is not such a date.
std::string british_date(std::string_view iso_date);

// Escapes &, <, >, " and ' for HTML text and attribute values.
std::string html_escape(std::string_view text);

}  // namespace tarvik
