// protect. It opens through the job open step (its password errors come first, before
// any option of protect is examined) and writes as the page's engine does, so that the
// two engines give the same bytes.
#include "dispatch/protect.h"

#include <string_view>

#include "job/failure.h"
#include "job/open.h"
#include "job/options.h"
#include "job/signatures.h"
#include "lib/limits.h"
#include "lib/utf8.h"
#include "parser/parser.h"

namespace tarvik {
namespace {

constexpr std::string_view kJob = "protect";

constexpr const char* kBadPassword = "Enter a non-empty password without control characters.";
constexpr const char* kLongPassword = "The password must be at most 127 UTF-8 bytes.";
constexpr const char* kBadPermissions = "Choose valid PDF permissions.";
constexpr const char* kSamePasswords =
    "Use a different permissions password when limiting printing, copying or editing.";
constexpr const char* kBadSize = "Choose a valid PDF no larger than 300 MB.";
constexpr const char* kAlreadyProtected = "Open an unprotected original PDF to use this tool.";
constexpr const char* kNeedsRepair = "This PDF needs repair before it can be changed safely.";
constexpr const char* kTooComplex = "This PDF is too complex for this tool.";
constexpr const char* kSigned =
    "Changing this digitally signed PDF would invalidate its signature. Protect an unsigned copy instead.";

// 300 * 1024 * 1024 bytes, the 300 MB named in kBadSize. This cap and the two below are inclusive:
// a value equal to the cap passes.
constexpr uint64_t kMaxProtectBytes = 314572800;
constexpr uint64_t kMaxProtectPages = 2000;
constexpr uint32_t kMaxProtectObjects = 100000;

// Refusals of protect's own options: about the request, not the document.
EngineError option_error(const char* message, bool password_provided) {
  return job_error(JobErrorCode::INVALID_INPUT, kJob, message, password_provided);
}

}  // namespace

// Decodes the password one code point at a time and gives the first rule broken. The order matters
// to callers, who show the sentence as it is: control characters, then blank, then length.
std::optional<std::string> protect_password_rules(std::string_view password) {
  // Trimmed of white space, nothing may remain empty.
  bool blank = true;
  for (size_t pos = 0; pos < password.size();) {
    uint32_t cp = next_utf8(password, pos);
    if (!is_unicode_white_space(cp)) blank = false;
    // Tab and line feed are white space as well as control characters, so they are refused here
    // even beside visible text.
    if (cp < 0x20 || cp == 0x7F) return std::string(kBadPassword);
  }
  // An empty password never enters the loop, so it is still blank here and gets the same sentence
  // as one made of spaces.
  if (blank) return std::string(kBadPassword);
  // The size is in bytes, not characters: 64 two-byte characters make 128 and are refused, while
  // 63 of them and one ASCII letter make 127 and pass.
  if (password.size() >= 128) return std::string(kLongPassword);
  return std::nullopt;
}

int32_t protect_permissions(bool printing, bool copying, bool editing) {
  // The two bases differ by 2052, which is 4 + 2048, the two printing bits. The bits added below
  // are clear in both bases, so each addition sets bits without a carry. With everything allowed:
  // -1852 + 16 + 1320 + 512 = -4.
  int32_t p = printing ? -1852 : -3904;
  if (copying) p += 16;
  if (editing) p += 8 + 32 + 256 + 1024;
  return p + 512;  // extraction for accessibility is always allowed
}

CodedResult<bool> refuse_signed_for_protect(const PDFDocument& document) {
  return document_is_signed(document, FieldOrder::FirstFieldFirst);
}

CodedResult<Bytes> write_as_the_page_engine(const PDFDocument& document, const WriteEncryption& encryption) {
  return write_document(document,
                        {.garbage_collect = true,
                         .compress_streams = true,
                         .compress_override = false,
                         .parity_serialisation = true,
                         .parity_deflate = true},
                        encryption);
}

CodedResult<Bytes> save_with_own_deflate(const PDFDocument& document, const EncryptionSetup& setup,
                                         RandomSource random) {
  WriteEncryption encryption = WriteEncryption::new_handler(setup);
  // Must be set before the write, which draws the initialisation vectors from it; protect_arm
  // passes the same source to the key setup.
  encryption.random = random;
  return write_as_the_page_engine(document, encryption);
}

EngineResult<JobOutput> protect_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JsonValue& options = request.options;
  // Taken now because the input is moved into the open step below and its size is needed again for
  // the size check.
  const uint64_t input_length = request.input.size();

  const bool provided = has_job_password(options);
  std::string current = password_option_text(options, {"currentPassword", "password"});
  TARVIK_ASSIGN(JobDocument opened,
                open_document_for_job(std::make_shared<const Bytes>(std::move(request.input)), current, kJob,
                                      context.limits.max_input_bytes, context.limits.max_pages, provided));

  // The permission switches: only the three keys, only booleans.
  bool allowed[3] = {true, true, true};
  static constexpr std::string_view kSwitches[3] = {"printing", "copying", "editing"};
  bool restricted = false;
  // A missing or null value leaves the three switches on; anything else that is not an object is
  // refused.
  if (const JsonValue* permissions = options.find("permissions"); permissions && !permissions->is_null()) {
    if (!permissions->is_object()) return fail(option_error(kBadPermissions, provided));
    for (const JsonMember& m : permissions->members()) {
      size_t i = 0;
      while (i < 3 && m.first != kSwitches[i]) ++i;
      // i == 3 means that the key matched none of the switches, so a misspelt key is refused
      // instead of silently leaving a permission on.
      if (i == 3 || !m.second.is_bool()) return fail(option_error(kBadPermissions, provided));
      allowed[i] = m.second.as_bool();
      if (!allowed[i]) restricted = true;
    }
  }

  std::string open_password = password_option_text(options, {"openPassword", "userPassword"});
  if (auto why = protect_password_rules(open_password)) return fail(option_error(why->c_str(), provided));
  std::string owner_password = password_option_text(options, {"ownerPassword"});
  // Only a truly empty owner password falls back to the open one; a single space is not empty and
  // is refused by the rules.
  if (owner_password.empty()) {
    owner_password = open_password;
  } else if (auto why = protect_password_rules(owner_password)) {
    return fail(option_error(why->c_str(), provided));
  }
  // Compared after the fallback, so restrictions without an owner password are refused too.
  // Whoever knows the owner password has full access, so sharing it with readers would make the
  // restrictions meaningless.
  if (restricted && owner_password == open_password) return fail(option_error(kSamePasswords, provided));

  // The checks on the document start here, after the options, so a bad option is reported even
  // when the file would be refused as well.
  if (input_length < 8 || input_length > kMaxProtectBytes)
    return fail(job_error_from_failure(kJob, kBadSize, provided));
  if (opened.encrypted) return fail(job_error_from_failure(kJob, kAlreadyProtected, provided));
  const PDFDocument& doc = opened.document;
  // A file that was recovered or repaired while loading may still be protected if its structure
  // proves sound; an intact file skips that check.
  if ((doc.recovered || doc.repaired) && !is_structurally_sound(doc))
    return fail(unsupported_failure_error(kJob, kNeedsRepair, provided));
  if (opened.page_count > kMaxProtectPages || count_objects(doc) > kMaxProtectObjects)
    return fail(unsupported_failure_error(kJob, kTooComplex, provided));
  CodedResult<bool> is_signed = refuse_signed_for_protect(doc);
  // A failed walk is not taken as unsigned: the job stops with the walk's own message.
  if (!is_signed.ok()) return fail(job_error_from_failure(kJob, is_signed.error(), provided));
  if (*is_signed) return fail(job_error_from_failure(kJob, kSigned, provided));

  int32_t p = protect_permissions(allowed[0], allowed[1], allowed[2]);
  EngineResult<EncryptionSetup> setup = setup_aes256_encryption(open_password, owner_password, p, request.random);
  if (!setup.ok()) return fail(simple_job_error(JobErrorCode::INTERNAL, kJob, setup.error().message));
  CodedResult<Bytes> written = save_with_own_deflate(doc, *setup, request.random);
  if (!written.ok()) return fail(simple_job_error(JobErrorCode::INTERNAL, kJob, written.error().message));
  // The size is known only once the file is written, so the output limit is checked last.
  if (written->size() > context.limits.max_output_bytes)
    return fail(byte_limit_error(kJob, "maxOutputBytes", context.limits.max_output_bytes, written->size()));

  JobOutput out;
  out.report = job_report(kJob);
  out.report.append("changed", name_list({"encryption", "permissions", "trailer_id"}));
  out.report.append("dropped", JsonValue::array());
  out.bytes = std::move(written).value();
  return out;
}

}  // namespace tarvik
