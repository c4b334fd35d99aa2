// The leak checks of a redaction's exact path after its pages (annotation rounds, final
// scan), and their developer driver.
#pragma once

#include <vector>

#include "lib/failure.h"
#include "redaction/redaction.h"

namespace tarvik::redaction {

// The annotation leak rounds (their over-removals into `beyond`) and the final leak scan.
CodedStatus run_leak_checks(PDFDocument& doc, RedactionSession& session, std::vector<OverRemoval>& beyond);

// REQUEST: {"text": T} or {"numbers": [N, ...]}, "removed": [RUN, ...], "mode": "text" (the
// default), "name" (long needles only), "long" or "byte". Prints {"hit":BOOL,"mode":M}.
DevOutput dev_leak_test(ByteView request_json);

}  // namespace tarvik::redaction
