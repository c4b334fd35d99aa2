// The security worker's redaction policy, written once for both builds: the exact path
// first, read back by the redaction proof; the rasterise path when the exact path refuses
// as unsupported or unsafe, or its copy does not verify. The caller sees the phases through
// hooks (removing before each attempt, checking before each proof) and steps the run a pass
// or a page at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"
#include "redaction/redact_pdf.h"
#include "redaction_proof/redaction_proof.h"
#include "render/font_face.h"

namespace tarvik {

struct WorkerRedactionHooks {
  std::function<void(const char* phase)> on_phase;  // "removing", "checking"
  std::function<void(const redaction::RedactProgress&)> on_progress;
  std::function<void(const std::string& verdict)> on_verdict;  // after each proof
  // The first attempt gave way to the rasterise path: its code, or its verdict.
  std::function<void(const std::string& code, const std::string& verdict)> on_fallback;
};

struct WorkerRedactionOptions {
  StandardFonts* fonts = nullptr;
  std::string date;  // the proof report's date, YYYY-MM-DD
  bool parity = false;
  double proof_time_limit_ms = 45000;
};

struct WorkerRedactionAnswer {
  Bytes bytes;
  std::vector<std::string> notices;
  ProofResult proof;
  double redaction_ms = 0;
  std::string fallback;  // the path of the answer: none or rasterise
  std::vector<uint64_t> rasterised_pages;
  // The first attempt when the answer is the rasterise one: its code, or its verdict.
  std::string first_code, first_verdict;
};

struct WorkerRedactionState;

class WorkerRedaction {
 public:
  WorkerRedaction();
  WorkerRedaction(WorkerRedaction&&) noexcept;
  WorkerRedaction& operator=(WorkerRedaction&&) noexcept;
  ~WorkerRedaction();

  // Takes a copy of the input; `regions` is the marks array.
  static WorkerRedaction start(ByteView bytes, const JsonValue& regions, const WorkerRedactionOptions& options,
                               WorkerRedactionHooks hooks);
  bool done() const;
  // One step of the current attempt, or its proof. A failure ends the run with the answer.
  Result<void, redaction::RedactError> step();
  // After done(): the answer.
  WorkerRedactionAnswer take_answer();

 private:
  std::unique_ptr<WorkerRedactionState> state_;
};

// The whole policy in one call.
Result<WorkerRedactionAnswer, redaction::RedactError> run_worker_redaction(ByteView bytes, const JsonValue& regions,
                                                                           const WorkerRedactionOptions& options,
                                                                           WorkerRedactionHooks hooks = {});

// {"ok":true,"fallback","firstAttempt":{"code"}|{"verdict"},"notices","rasterisedPages",
//  "proof":{"verdict","summary","reasons"},"redactionMs"} (redactionMs left out when asked).
JsonValue worker_answer_json(const WorkerRedactionAnswer& answer, bool with_time);

}  // namespace tarvik
