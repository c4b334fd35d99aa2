// Shared between the proof's checks and its report.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "redaction_proof/redaction_proof.h"

namespace tarvik::proof {

// Both the summary sentence and the HTML report read these tallies.
struct SummaryCounts {
  uint64_t marks = 0;
  uint64_t pages_with_marks = 0;
  uint64_t distinct_words = 0;
  uint64_t words_still_inside = 0;
  uint64_t occurrences_elsewhere = 0;
  // A set, so a page holding several occurrences is printed once, and the page numbers come out in
  // ascending order.
  std::set<uint64_t> pages_elsewhere;
  uint64_t images_touching = 0;
  uint64_t images_identical = 0;
};

// Entries are plain text, escaped when the report is written. An empty list leaves out its whole
// section, heading included.
struct ReportLists {
  std::vector<std::string> side_effects;
  std::vector<std::string> not_checked;  // "area: reason"
  std::vector<std::string> limitations;
};

std::string summary_sentence(const std::string& verdict, const SummaryCounts& counts, const std::string& date);
std::string html_report(const std::string& verdict, const std::string& summary, const std::vector<ProofCheck>& checks,
                        const ReportLists& lists, const SummaryCounts& counts, const std::string& date);

}  // namespace tarvik::proof
