// The repairDocument job: the file is rebuilt from a scan (never from the loader's
// reading of it), assessed, written, read back and assessed again; the two assessments
// must agree before the written file (or, when nothing needed repair and the rewrite is
// not smaller, the input itself) is returned.
#include <algorithm>
#include <cstring>

#include "job/checks.h"
#include "job/failure.h"
#include "lib/limits.h"
#include "parser/load.h"
#include "repair/decoded_sizes.h"
#include "repair/repair.h"
#include "writer/writer.h"

namespace tarvik {

namespace {

bool blocks_repair(const JsonValue& options) {
  if (!options.is_object()) return false;
  const JsonValue* password = options.find("password");
  if (!password || password->is_null()) return false;
  return !(password->is_string() && password->as_string().empty());
}

JsonValue verification_json(const RepairAssessment& before, const RepairAssessment& after) {
  JsonValue v = JsonValue::object();
  v.append("verified", JsonValue(true));
  v.append("reopened", JsonValue(true));
  v.append("openedCleanly", JsonValue(true));
  v.append("engineRenderedPages", JsonValue(after.census.pages));
  v.append("pageCountMatched", JsonValue(true));
  v.append("textMatched", JsonValue(before.text_units == after.text_units));
  v.append("extractedCharsBefore", JsonValue(before.text_units));
  v.append("extractedCharsAfter", JsonValue(after.text_units));
  return v;
}

}  // namespace

CodedResult<Bytes> write_repaired_document(const PDFDocument& doc) {
  return write_document(doc, {.compress_streams = true, .preserve_unchanged = true, .renumber = true});
}

EngineResult<JobOutput> run_repair_document(std::string_view job, SharedBuffer input, const JsonValue& options,
                                            const JobLimits& limits) {
  if (!input) input = std::make_shared<const Bytes>();
  // 1 and 2. The contract's input check; a password means an encrypted file.
  TARVIK_TRY(check_job_input(job, input->size(), options, limits.max_input_bytes));
  if (blocks_repair(options)) {
    JsonValue further = JsonValue::object();
    further.append("reason", JsonValue("ENCRYPTED_PDF"));
    return fail(job_error_with_details(JobErrorCode::UNSUPPORTED, job,
                                       "Encrypted or password-protected PDFs cannot be repaired.", further, false));
  }
  // 3. A file the loader opens and finds encrypted is refused, however damaged it is.
  {
    auto trial = load_document(input);
    if (trial.ok() && trial->encrypted)
      return fail(repair_error("ENCRYPTED_PDF",
                               "Password-protected or encrypted PDFs cannot be repaired without unlocking them first.",
                               JobErrorCode::UNSUPPORTED));
  }
  // 4 and 5. Rebuild and assess.
  // The rebuild's check and both assessments decode the same streams: once is enough.
  repair::DecodedSizes sizes;
  TARVIK_ASSIGN(RecoveredDocument recovered, recover_document(input, &sizes));
  TARVIK_ASSIGN(RepairAssessment before, assess_repair(recovered.document, false, nullptr, &sizes));
  // 6 to 9. Write, read back, assess again.
  auto written = write_repaired_document(recovered.document);
  if (!written.ok()) return fail(job_error_from_failure(job, written.error(), false));
  auto written_buffer = std::make_shared<const Bytes>(std::move(written).value());
  auto reopened = load_document(written_buffer);
  if (!reopened.ok()) return fail(job_error_from_failure(job, load_failure(reopened.error()), false));
  if (reopened->recovered || reopened->repaired)
    return fail(repair_error("UNVERIFIED_REPAIR", "The rebuilt PDF still required cross-reference recovery on reopen.",
                             JobErrorCode::DAMAGED));
  const RepairEarlier earlier{recovered.document, before};
  TARVIK_ASSIGN(RepairAssessment after, assess_repair(*reopened, reopened->encrypted, nullptr, &sizes, &earlier));
  // 10. The two must agree.
  TARVIK_TRY(compare_repair_assessments(before, after));
  // 11. The output.
  const Bytes& original = *input;
  const bool use_written = recovered.input_repaired || written_buffer->size() < original.size();
  Bytes output = use_written ? *written_buffer : original;
  const bool changed = output.size() != original.size() ||
                       (!output.empty() && std::memcmp(output.data(), original.data(), output.size()) != 0);
  // 12. The report.
  JsonValue repaired = JsonValue::array(recovered.repaired.records);
  JsonValue lost = JsonValue::array(recovered.lost.records);
  JsonValue kinds = collect_kinds(recovered.repaired.records);
  JsonValue dropped = collect_kinds(recovered.lost.records);
  JsonValue known_losses = collect_details(recovered.lost.records);
  JsonValue census_before = census_json(before.census);
  JsonValue census_after = census_json(after.census);
  JsonValue verification = verification_json(before, after);

  JsonValue inner = JsonValue::object();
  inner.append("pageCount", JsonValue(after.census.pages));
  inner.append("originalSize", JsonValue(static_cast<uint64_t>(original.size())));
  inner.append("repairedSize", JsonValue(static_cast<uint64_t>(output.size())));
  inner.append("changed", JsonValue(changed));
  inner.append("inputRepaired", JsonValue(recovered.input_repaired));
  inner.append("repaired", repaired);
  inner.append("lost", lost);
  inner.append("recovered", census_before);
  inner.append("retained", census_after);
  inner.append("knownLosses", known_losses);
  inner.append("unknowns", JsonValue::array());
  inner.append("verification", verification);

  JsonValue report = JsonValue::object();
  report.append("ok", JsonValue(true));
  report.append("job", JsonValue(job));
  report.append("fileName", JsonValue("repaired.pdf"));
  report.append("mimeType", JsonValue("application/pdf"));
  report.append("pageCount", JsonValue(after.census.pages));
  report.append("changed", std::move(kinds));
  report.append("dropped", std::move(dropped));
  report.append("report", std::move(inner));
  report.append("repaired", std::move(repaired));
  report.append("lost", std::move(lost));
  report.append("recovered", std::move(census_before));
  report.append("retained", std::move(census_after));
  report.append("knownLosses", std::move(known_losses));
  report.append("unknowns", JsonValue::array());
  report.append("verification", std::move(verification));
  // 13. Size and shape.
  TARVIK_TRY(check_job_output(job, report, ByteView(output), limits.max_output_bytes, limits.max_output_chars, false));
  return JobOutput{std::move(report), std::move(output)};
}

}  // namespace tarvik
