/*
 * Runs a redaction as a small state machine that its caller advances one step at a time. An
 * attempt is started, stepped and finished, then its copy is proved against the kept input. A
 * refusal with one of two codes, or a verdict other than verified, sends the first attempt back to
 * the start in rasterise mode; the second attempt's outcome is final. The one-call form drives the
 * same steps in a loop.
 */
#include "redaction_worker/redaction_worker.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace tarvik {

using redaction::RedactError;
using redaction::RedactOperation;
using redaction::RedactRequest;
using redaction::RedactResult;

namespace {

// Steps is re-entered until the operation is done. A fallback leads from any of the first three
// stages back to Start, and a final failure goes straight to Done.
enum class Stage { Start, Steps, Proof, Done };

// The steady clock does not jump when the system time is changed. Only differences between two
// readings mean anything.
double now_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Held on the heap, so moving a WorkerRedaction leaves the input at the same address and views
// into it stay valid.
struct WorkerRedactionState {
  Bytes input;
  JsonValue regions;
  WorkerRedactionOptions options;
  WorkerRedactionHooks hooks;
  // Also the guard against a third attempt: both ways of falling back require it to be false.
  bool rasterise = false;  // the second attempt
  Stage stage = Stage::Start;
  RedactOperation op;
  std::optional<RedactResult> result;
  // Time of the current attempt only, without the proof.
  double redaction_ms = 0;
  WorkerRedactionAnswer answer;
};

// These are defaulted here, not in the header, because the unique_ptr needs the complete state
// type to destroy it.
WorkerRedaction::WorkerRedaction() = default;
WorkerRedaction::WorkerRedaction(WorkerRedaction&&) noexcept = default;
WorkerRedaction& WorkerRedaction::operator=(WorkerRedaction&&) noexcept = default;
WorkerRedaction::~WorkerRedaction() = default;

// Only stores the arguments; the work begins with the first step(). The fonts are kept as a
// pointer and must outlive the run.
WorkerRedaction WorkerRedaction::start(ByteView bytes, const JsonValue& regions, const WorkerRedactionOptions& options,
                                       WorkerRedactionHooks hooks) {
  WorkerRedaction run;
  run.state_ = std::make_unique<WorkerRedactionState>();
  run.state_->input.assign(bytes.begin(), bytes.end());
  run.state_->regions = regions;
  run.state_->options = options;
  run.state_->hooks = std::move(hooks);
  return run;
}

// Also true when there is no state: after default construction, a move away or take_answer().
bool WorkerRedaction::done() const { return !state_ || state_->stage == Stage::Done; }

// Needs a state, so it must not be called after take_answer(). Success means only that the run may
// go on, as a fallback is reported as success too.
Result<void, RedactError> WorkerRedaction::step() {
  WorkerRedactionState& s = *state_;
  // The first attempt's refusal: the rasterise path when it says unsupported or unsafe.
  auto attempt_failed = [&](const RedactError& e) -> Result<void, RedactError> {
    if (!s.rasterise && (e.code == "PDF_UNSUPPORTED" || e.code == "REDACTION_UNSAFE")) {
      s.answer.first_code = e.code;
      if (s.hooks.on_fallback) s.hooks.on_fallback(e.code, "");
      s.rasterise = true;
      s.stage = Stage::Start;
      s.result.reset();
      return {};
    }
    // Set before the error is returned, so done() turns true. A later step() would report success,
    // so the caller must keep this error.
    s.stage = Stage::Done;
    return fail(e);
  };
  switch (s.stage) {
    case Stage::Start: {
      if (s.hooks.on_phase) s.hooks.on_phase("removing");
      RedactRequest request;
      // The first attempt asks for no fallback, which leaves that choice to this state machine.
      request.fallback = s.rasterise ? "rasterise" : "none";
      request.allow_signature_removal = true;
      request.fonts = s.options.fonts;
      request.parity = s.options.parity;
      double t0 = now_ms();
      auto started = RedactOperation::start(ByteView(s.input), s.regions, request);
      // Assigned, not added, so a fallback drops the first attempt's time: 300 ms followed by 800
      // ms is reported as 800.
      s.redaction_ms = now_ms() - t0;
      if (!started.ok()) return attempt_failed(started.error());
      s.op = std::move(started).value();
      s.stage = Stage::Steps;
      return {};
    }
    case Stage::Steps: {
      double t0 = now_ms();
      // One call does either one pass of the operation or its finish, never both, which keeps
      // control returning to the caller.
      if (!s.op.done()) {
        auto stepped = s.op.step();
        s.redaction_ms += now_ms() - t0;
        if (!stepped.ok()) return attempt_failed(stepped.error());
        if (*stepped && s.hooks.on_progress) s.hooks.on_progress(**stepped);
        return {};
      }
      auto finished = s.op.finish();
      s.redaction_ms += now_ms() - t0;
      if (!finished.ok()) return attempt_failed(finished.error());
      s.result = std::move(finished).value();
      s.stage = Stage::Proof;
      return {};
    }
    case Stage::Proof: {
      if (s.hooks.on_phase) s.hooks.on_phase("checking");
      ProofOptions proof_options;
      proof_options.fonts = s.options.fonts;
      proof_options.date = s.options.date;
      proof_options.time_limit_ms = s.options.proof_time_limit_ms;
      for (uint64_t p : s.result->rasterised_pages) proof_options.rasterised_pages.push_back(int64_t(p));
      ProofResult proof = prove_redaction(ByteView(s.input), ByteView(s.result->bytes), s.regions, proof_options);
      if (s.hooks.on_verdict) s.hooks.on_verdict(proof.verdict);
      // Could-not-verify leads to the second attempt just as failed does. The second copy is
      // handed over whatever its verdict, so the caller must read the proof's verdict.
      if (proof.verdict != "verified" && !s.rasterise) {
        s.answer.first_verdict = proof.verdict;
        if (s.hooks.on_fallback) s.hooks.on_fallback("", proof.verdict);
        s.rasterise = true;
        s.stage = Stage::Start;
        s.result.reset();
        return {};
      }
      // After a fallback the first attempt's verdict is kept; if it was refused by code, this
      // stays empty.
      if (!s.rasterise) s.answer.first_verdict = proof.verdict;
      // Moved out only now, since the proof above reads these bytes.
      s.answer.bytes = std::move(s.result->bytes);
      s.answer.notices = std::move(s.result->notices);
      s.answer.fallback = s.result->fallback;
      s.answer.rasterised_pages = std::move(s.result->rasterised_pages);
      s.answer.proof = std::move(proof);
      s.answer.redaction_ms = s.redaction_ms;
      s.result.reset();
      s.stage = Stage::Done;
      return {};
    }
    case Stage::Done: return {};
  }
  return {};
}

// Frees the whole state, input copy included, so it can be called only once.
WorkerRedactionAnswer WorkerRedaction::take_answer() {
  WorkerRedactionAnswer out = std::move(state_->answer);
  state_.reset();
  return out;
}

Result<WorkerRedactionAnswer, RedactError> run_worker_redaction(ByteView bytes, const JsonValue& regions,
                                                                const WorkerRedactionOptions& options,
                                                                WorkerRedactionHooks hooks) {
  WorkerRedaction run = WorkerRedaction::start(bytes, regions, options, std::move(hooks));
  // A fallback does not end the loop: the stage is Start again and done() stays false.
  while (!run.done()) {
    auto stepped = run.step();
    if (!stepped.ok()) return fail(stepped.error());
  }
  return run.take_answer();
}

JsonValue worker_answer_json(const WorkerRedactionAnswer& answer, bool with_time) {
  JsonValue v = JsonValue::object();
  v.append("ok", true);
  v.append("fallback", answer.fallback);
  JsonValue first = JsonValue::object();
  // A code means the first attempt never reached its proof, so there is no verdict to give.
  if (!answer.first_code.empty())
    first.append("code", answer.first_code);
  else
    first.append("verdict", answer.first_verdict);
  v.append("firstAttempt", std::move(first));
  JsonValue notices = JsonValue::array();
  for (const std::string& n : answer.notices) notices.push_back(n);
  v.append("notices", std::move(notices));
  JsonValue pages = JsonValue::array();
  for (uint64_t p : answer.rasterised_pages) pages.push_back(static_cast<unsigned long long>(p));
  v.append("rasterisedPages", std::move(pages));
  JsonValue proof = JsonValue::object();
  proof.append("verdict", answer.proof.verdict);
  proof.append("summary", answer.proof.summary);
  JsonValue reasons = JsonValue::array();
  for (const std::string& r : answer.proof.reasons) reasons.push_back(r);
  proof.append("reasons", std::move(reasons));
  v.append("proof", std::move(proof));
  // Rounded to three decimals: 12.34567 becomes 12.346.
  if (with_time) v.append("redactionMs", std::round(answer.redaction_ms * 1000) / 1000);
  return v;
}

}  // namespace tarvik
