// protect and unprotect. Both open through the job open step (its password errors come
// first, before any option of protect is examined) and write with both parity choices
// on, so the page's engine and this one give the same bytes.
#include <initializer_list>
#include <set>
#include <vector>

#include "dispatch/arms.h"
#include "dispatch/protect.h"
#include "jobopen/jobopen.h"
#include "lib/limits.h"
#include "lib/utf8.h"
#include "parser/parser.h"
#include "writer/writer.h"

namespace tarvik {
namespace {

constexpr std::string_view kProtect = "protect";
constexpr std::string_view kUnprotect = "unprotect";

constexpr const char* kBadPassword = "Enter a non-empty password without control characters.";
constexpr const char* kLongPassword = "The password must be at most 127 UTF-8 bytes.";
constexpr const char* kBadPermissions = "Choose valid PDF permissions.";
constexpr const char* kSamePasswords = "Use a different permissions password when limiting printing, copying or editing.";
constexpr const char* kBadSize = "Choose a valid PDF no larger than 300 MB.";
constexpr const char* kAlreadyProtected = "Open an unprotected original PDF to use this tool.";
constexpr const char* kNeedsRepair = "This PDF needs repair before it can be changed safely.";
constexpr const char* kTooComplex = "This PDF is too complex for this tool.";
constexpr const char* kSigned =
    "Changing this digitally signed PDF would invalidate its signature. Protect an unsigned copy instead.";
constexpr const char* kFormTooDeep = "This PDF has an unsupported form structure.";

constexpr uint64_t kMaxProtectBytes = 314572800;
constexpr uint64_t kMaxProtectPages = 2000;
constexpr uint32_t kMaxProtectObjects = 100000;
// Bounds on the signature walk. Steps count the nodes taken from the stack, repeated ones
// included; depth counts levels of Kids below the form's Fields array.
constexpr uint32_t kMaxFieldSteps = 20000;
constexpr uint32_t kMaxFieldDepth = 64;

// Unicode's White_Space property (unlike the engine's text trimming: U+0085 is white
// space here, U+FEFF is not).
bool is_unicode_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The value of the first key present and not null.
const JsonValue* first_given(const JsonValue& options, std::initializer_list<std::string_view> keys) {
  // A null counts as not given and the search goes on to the next key, but an empty string counts
  // as given and ends it. So {"openPassword":null,"userPassword":"u"} gives u, while an empty
  // openPassword hides userPassword.
  for (std::string_view k : keys) {
    const JsonValue* v = options.find(k);
    if (v && !v->is_null()) return v;
  }
  return nullptr;
}

std::string password_from(const JsonValue& options, std::initializer_list<std::string_view> keys) {
  // No key given and an empty string both come out as empty text, so callers cannot tell them
  // apart and need not.
  const JsonValue* v = first_given(options, keys);
  return v ? password_option_text(*v) : std::string();
}

// Refusals of protect's own options: about the request, not the document.
EngineError option_error(const char* message, bool password_provided) {
  return job_error(JobErrorCode::INVALID_INPUT, kProtect, message, password_provided);
}

// For failures of the key setup or the writer, which are no fault of the request; hence INTERNAL,
// and no password flag.
EngineError write_failure(std::string_view job, std::string message) {
  return simple_job_error(JobErrorCode::INTERNAL, job, std::move(message));
}

JsonValue names(std::initializer_list<const char*> items) {
  JsonValue a = JsonValue::array();
  for (const char* s : items) a.push_back(JsonValue(s));
  return a;
}

// Images stay as they are, and both parity choices are on: the page's engine writes
// these two jobs' documents with the same bytes.
Result<Bytes> write_with_parity(const PDFDocument& document, const WriteEncryption& encryption) {
  return write_document(document,
                        {.garbage_collect = true,
                         .compress_streams = true,
                         .compress_override = false,
                         .parity_serialisation = true,
                         .parity_deflate = true},
                        encryption);
}

}  // namespace

std::string password_option_text(const JsonValue& value) {
  // Values that are not strings are used as their text, so the number 1234 protects the file with
  // the password "1234".
  return value.is_string() ? value.as_string() : json_scalar_text(value);
}

std::optional<std::string> protect_password_rules(std::string_view password) {
  // Trimmed of white space, nothing may remain empty.
  bool blank = true;
  // next_utf8 moves pos past the code point it reads, so the loop has no step of its own.
  for (size_t pos = 0; pos < password.size();) {
    uint32_t cp = next_utf8(password, pos);
    if (!is_unicode_white_space(cp)) blank = false;
    // Returning at once puts this rule before the length rule: 200 letters followed by U+0001 are
    // reported as a control character, not as too long.
    if (cp < 0x20 || cp == 0x7F) return std::string(kBadPassword);
  }
  if (blank) return std::string(kBadPassword);
  // 127 bytes is the most an AES-256 handler takes as a password. Counting bytes means that 127
  // two-byte characters, 254 bytes, are refused.
  if (password.size() >= 128) return std::string(kLongPassword);
  return std::nullopt;
}

int32_t protect_permissions(bool printing, bool copying, bool editing) {
  // Signed 32-bit word in which a set bit allows an action. Without printing the base is lower by
  // 2052 (bits 4 and 2048), so printing off and the rest on gives -3904 + 16 + 1320 + 512 = -2056.
  // With all three off it is -3904 + 512 = -3392.
  int32_t p = printing ? -1852 : -3904;
  if (copying) p += 16;
  if (editing) p += 8 + 32 + 256 + 1024;
  return p + 512;  // extraction for accessibility is always allowed
}

// Looks at the catalog first and then walks the form's fields with a stack of its own, so that a
// deep tree cannot exhaust the call stack. A missing catalog, form or Fields array means unsigned;
// a walk past its bounds is a failure, not an answer.
Result<bool> refuse_signed_for_protect(const PDFDocument& document) {
  const Dict* catalog = catalog_dict(document);
  if (!catalog) return false;
  // Any Perms value that is not null is enough; what it holds is not examined.
  if (!dict_get(document.objects, *catalog, "Perms").is_null()) return true;
  const Dict* form = dict_get(document.objects, *catalog, "AcroForm").entries();
  if (!form) return false;
  const PDFObject& fields = dict_get(document.objects, *form, "Fields");
  if (!fields.is_array()) return false;

  // Depth first in document order, as a recursive walk would go.
  struct Step {
    // Points into the document's own arrays, so the document must stay alive and unchanged during
    // the walk.
    const PDFObject* node;
    // The FT of the nearest ancestor that has one, since a field may leave its type to its parent.
    std::optional<std::string> inherited;
    uint32_t depth;
  };
  std::vector<Step> stack;
  auto push_all = [&](const Array& items, const std::optional<std::string>& type, uint32_t depth) {
    // Pushed in reverse because the stack gives back the last item first: for [A B], B goes in
    // before A, so A and everything under it is visited before B.
    for (auto it = items.rbegin(); it != items.rend(); ++it) stack.push_back(Step{&*it, type, depth});
  };
  push_all(fields.array_items(), std::nullopt, 0);
  std::set<uint32_t> visited;
  uint32_t steps = 0;
  while (!stack.empty()) {
    // Moved out before the pop, as the step is still needed after push_all has changed the stack.
    Step step = std::move(stack.back());
    stack.pop_back();
    // The fields of the form itself are at depth 0, so a node at depth 64 is still read and one at
    // 65 fails the walk; likewise step 20,000 passes and step 20,001 fails.
    if (++steps > kMaxFieldSteps || step.depth > kMaxFieldDepth) return fail(std::string(kFormTooDeep));
    // A reference already seen is skipped, which ends loops of Kids and keeps shared fields from
    // being walked twice. Direct dictionaries need no entry in the set, because a loop has to pass
    // through a reference.
    if (step.node->is_ref() && !visited.insert(step.node->ref().num).second) continue;
    const Dict* field = document.resolve(*step.node).entries();
    if (!field) continue;
    std::optional<std::string> type = dict_get_name(document.objects, *field, "FT");
    // The field's own type wins over the inherited one, and the result is what its kids inherit in
    // turn.
    if (!type) type = step.inherited;
    // A signature field without a value is only a place to sign, so it does not stop the job. With
    // /FT /Sig on the parent and /V on the kid, the kid is the node that matches.
    if (type && *type == "Sig" && !dict_get(document.objects, *field, "V").is_null()) return true;
    const PDFObject& kids = dict_get(document.objects, *field, "Kids");
    if (kids.is_array()) push_all(kids.array_items(), type, step.depth + 1);
  }
  return false;
}

Result<Bytes> save_with_own_deflate(const PDFDocument& document, const EncryptionSetup& setup) {
  return write_with_parity(document, WriteEncryption::new_handler(setup));
}

EngineResult<JobOutput> protect_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JsonValue& options = request.options;
  // Read before the input is moved away below; afterwards the request no longer holds the bytes.
  const uint64_t input_length = request.input.size();

  const bool provided = has_job_password(options);
  // currentPassword is what opens the file, with password as its second name; the new passwords
  // have keys of their own, read further down.
  std::string current = password_from(options, {"currentPassword", "password"});
  // Takes over the input and applies the context's limits on bytes and pages. On failure the macro
  // returns the open step's error as it is, before a single option of protect is read.
  TARVIK_ASSIGN(JobDocument opened,
                open_document_for_job(std::make_shared<const Bytes>(std::move(request.input)), current, kProtect,
                                      context.limits.max_input_bytes, context.limits.max_pages, provided));

  // The permission switches: only the three keys, only booleans.
  bool allowed[3] = {true, true, true};
  static constexpr std::string_view kSwitches[3] = {"printing", "copying", "editing"};
  bool restricted = false;
  if (const JsonValue* permissions = first_given(options, {"permissions"})) {
    if (!permissions->is_object()) return fail(option_error(kBadPermissions, provided));
    for (const JsonMember& m : permissions->members()) {
      size_t i = 0;
      while (i < 3 && m.first != kSwitches[i]) ++i;
      // The key is tested first, so an unknown name and a known name with a value such as "no" or
      // 1 end in the same refusal.
      if (i == 3 || !m.second.is_bool()) return fail(option_error(kBadPermissions, provided));
      allowed[i] = m.second.as_bool();
      if (!allowed[i]) restricted = true;
    }
  }

  std::string open_password = password_from(options, {"openPassword", "userPassword"});
  if (auto why = protect_password_rules(open_password)) return fail(option_error(why->c_str(), provided));
  std::string owner_password = password_from(options, {"ownerPassword"});
  // Leaving out the owner password makes both passwords the same, which is fine as long as nothing
  // is restricted.
  if (owner_password.empty()) {
    owner_password = open_password;
  } else if (auto why = protect_password_rules(owner_password)) {
    return fail(option_error(why->c_str(), provided));
  }
  // Runs after the fallback above: {"openPassword":"x","permissions":{"printing":false}} is
  // refused, because the reader's password would also be the owner's and lift the restriction.
  if (restricted && owner_password == open_password) return fail(option_error(kSamePasswords, provided));

  if (input_length < 8 || input_length > kMaxProtectBytes)
    return fail(job_error_from_failure(kProtect, kBadSize, provided));
  // True even when an empty user password opened the file, so a file with restrictions alone is
  // refused as well.
  if (opened.encrypted) return fail(job_error_from_failure(kProtect, kAlreadyProtected, provided));
  const PDFDocument& doc = opened.document;
  // is_structurally_sound runs only for documents the loader had to recover or repair.
  if ((doc.recovered || doc.repaired) && !is_structurally_sound(doc))
    return fail(unsupported_failure_error(kProtect, kNeedsRepair, provided));
  // The page count is already known from the open step, so it is compared first and spares the
  // object count when it is too high.
  if (opened.page_count > kMaxProtectPages || count_objects(doc) > kMaxProtectObjects)
    return fail(unsupported_failure_error(kProtect, kTooComplex, provided));
  Result<bool> signed_check = refuse_signed_for_protect(doc);
  // A form that cannot be walked is unsupported, while a signature that was found is reported by
  // the next line as a refusal of this document.
  if (!signed_check.ok()) return fail(unsupported_failure_error(kProtect, signed_check.error(), provided));
  if (*signed_check) return fail(job_error_from_failure(kProtect, kSigned, provided));

  int32_t p = protect_permissions(allowed[0], allowed[1], allowed[2]);
  // The lambda turns a setup failure into this job's INTERNAL error before the macro returns it;
  // without it the caller would get the error of the crypto code.
  TARVIK_ASSIGN(EncryptionSetup setup, [&]() -> EngineResult<EncryptionSetup> {
    auto made = setup_aes256_encryption(open_password, owner_password, p);
    if (!made.ok()) return fail(write_failure(kProtect, made.error().message));
    return made;
  }());
  Result<Bytes> written = save_with_own_deflate(doc, setup);
  if (!written.ok()) return fail(write_failure(kProtect, written.error()));
  if (written->size() > context.limits.max_output_bytes)
    return fail(byte_limit_error(kProtect, "maxOutputBytes", context.limits.max_output_bytes, written->size()));

  JobOutput out;
  out.report = JsonValue::object();
  out.report.append("ok", JsonValue(true));
  out.report.append("job", JsonValue(kProtect));
  out.report.append("changed", names({"encryption", "permissions", "trailer_id"}));
  out.report.append("dropped", JsonValue::array());
  out.bytes = std::move(written).value();
  return out;
}

// Opens the file with its password and writes it again with no handler. Protect's own caps, repair
// check and signature check are not applied here; the open step and the output limit are what can
// refuse the file.
EngineResult<JobOutput> unprotect_arm(JobContext& context) {
  JobRequest& request = context.request;
  const JsonValue& options = request.options;
  const bool provided = has_job_password(options);
  // `password` first here, the other way round from protect.
  std::string password = password_from(options, {"password", "currentPassword"});
  TARVIK_ASSIGN(JobDocument opened,
                open_document_for_job(std::make_shared<const Bytes>(std::move(request.input)), password, kUnprotect,
                                      context.limits.max_input_bytes, context.limits.max_pages, provided));

  // none() leaves out encryption whatever the source had, so a file that was already plain is
  // simply rewritten.
  Result<Bytes> written = write_with_parity(opened.document, WriteEncryption::none());
  if (!written.ok()) return fail(write_failure(kUnprotect, written.error()));
  if (written->size() > context.limits.max_output_bytes)
    return fail(byte_limit_error(kUnprotect, "maxOutputBytes", context.limits.max_output_bytes, written->size()));

  JobOutput out;
  out.report = JsonValue::object();
  out.report.append("ok", JsonValue(true));
  out.report.append("job", JsonValue(kUnprotect));
  out.report.append("pageCount", JsonValue(opened.page_count));
  // The encrypted flag tells what the input was, so a plain file gets empty lists although its
  // bytes are rewritten too.
  out.report.append("changed", opened.encrypted ? names({"encryption_removed"}) : JsonValue::array());
  out.report.append("dropped", opened.encrypted ? names({"encryption_dictionary", "permissions_restrictions"})
                                                : JsonValue::array());
  out.bytes = std::move(written).value();
  return out;
}

}  // namespace tarvik
