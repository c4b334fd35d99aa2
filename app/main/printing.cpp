/*
 * Lists printers and prints PDFs by running the CUPS command-line clients as child processes and
 * reading their text. The listing merges answers from lpstat and lpoptions into one record per
 * printer, through parsing helpers that take plain text and start no process. A print request with
 * settings writes the PDF to a temporary copy, runs lp on it and removes the copy. Without
 * settings the copy is given to the desktop's viewer and left in place if that works. A client
 * that can't be started and one that ends with a failure status are separate cases, and callers
 * handle both.
 */
#include "main/printing.h"

#include <cerrno>
#include <cstdio>
#include <utility>

#include "lib/utf8.h"
#include "main/share.h"
#include "main/utilities.h"

namespace tarvik::app {
namespace {

// Changes A to Z and leaves other bytes alone, so UTF-8 text stays intact and the result does not
// depend on the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The words are views into `text`, which must outlive them.
std::vector<std::string_view> split_words(std::string_view text) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    // Trailing blanks leave `start` at the end of the text, and this test keeps them from adding
    // an empty word.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Lines without their "\n" (and a "\r" before it).
std::vector<std::string_view> split_lines(std::string_view text) {
  // A final "\n" adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "" and
  // "b". The lines are views into `text`.
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    i = end + 1;
  }
  return lines;
}

std::string output_text(const Bytes& bytes) { return sanitize_utf8(as_chars(bytes)); }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A client run to its end; a start failure is the system's error text.
Result<TimedRun> run_cups(const ChildCommand& command) {
  // With no standard input a client can't wait for someone to type. A non-zero exit still counts
  // as a run here; callers look at its status.
  TARVIK_ASSIGN(Child child, Child::start(command, ChildStdio::Null, ChildStdio::Pipe, ChildStdio::Pipe));
  return run_to_end(child);
}

// A start failure arrives as text without its error number, so the text for ENOENT is what gets
// compared.
bool is_missing_program(const std::string& start_error) { return start_error == os_error_text(ENOENT); }

Result<TimedRun> run_lpstat(std::string option) {
  auto run = run_cups(cups_command("lpstat", {std::move(option)}));
  // Just a failed start is turned into an error; a failed run is returned whole because
  // list_printers needs its status and error output.
  if (!run.ok()) {
    if (is_missing_program(run.error())) return fail(std::string(kNeedsCups));
    return fail(std::string(kListFailedPrefix) + run.error());
  }
  return run;
}

Result<std::string> write_print_copy(ByteView bytes) {
  std::string folder = print_folder();
  // Copies opened in a viewer are left behind, so old ones are cleared out before a new one is
  // added.
  prune_stale_files(folder);
  std::string path = path_join(folder, "Tarvik-print-" + unique_token() + ".pdf");
  TARVIK_TRY(write_private_file(path, bytes));
  return path;
}

// The members of the options; the reason names the member that is wrong.
Status read_text(const JsonValue& object, std::string_view key, std::optional<std::string>& out) {
  // A missing member and a null both leave `out` empty, which keeps "not given" apart from an
  // empty text.
  const JsonValue* v = object.find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return fail(std::string(key) + " must be a text");
  out = v->as_string();
  return {};
}

Status read_bool(const JsonValue& object, std::string_view key, std::optional<bool>& out) {
  const JsonValue* v = object.find(key);
  if (!v || v->is_null()) return {};
  if (!v->is_bool()) return fail(std::string(key) + " must be true or false");
  out = v->as_bool();
  return {};
}

}  // namespace

JsonValue printer_record_json(const PrinterRecord& record) {
  JsonValue out = JsonValue::object();
  out.append("name", record.name);
  out.append("displayName", record.display_name);
  out.append("isDefault", record.is_default);
  out.append("status", record.status);
  out.append("state", record.state);
  out.append("supportsDuplex", record.supports_duplex);
  return out;
}

Result<PrintJobOptions> parse_print_job_options(std::string_view json_text) {
  auto parsed = json_parse(json_text);
  if (!parsed.ok()) return fail("the settings are not valid JSON (" + parsed.error() + ")");
  const JsonValue& o = *parsed;
  if (!o.is_object()) return fail(std::string("the settings must be a JSON object"));
  // Members with other names are ignored, and any text is accepted for duplexMode and paper;
  // lp_arguments decides which values have an effect.
  PrintJobOptions options;
  TARVIK_TRY(read_text(o, "deviceName", options.device_name));
  if (const JsonValue* v = o.find("copies"); v && !v->is_null()) {
    // The range is checked before the narrowing cast, which would turn 4294967296 into 0. A plain
    // 0 is accepted here and becomes 1 in lp_arguments.
    if (v->kind() != JsonValue::Kind::UInt || v->as_uint() > 0xFFFFFFFFu)
      return fail(std::string("copies must be a whole number from 0 to 4294967295"));
    options.copies = static_cast<uint32_t>(v->as_uint());
  }
  TARVIK_TRY(read_bool(o, "collate", options.collate));
  TARVIK_TRY(read_text(o, "duplexMode", options.duplex_mode));
  TARVIK_TRY(read_bool(o, "landscape", options.landscape));
  TARVIK_TRY(read_text(o, "paper", options.paper));
  TARVIK_TRY(read_bool(o, "color", options.color));
  return options;
}

// Arguments are passed as a list and not through a shell, so spaces and quotes in a printer name
// need no escaping.
ChildCommand cups_command(std::string program, std::vector<std::string> args) {
  ChildCommand command;
  command.argv.reserve(args.size() + 1);
  command.argv.push_back(std::move(program));
  for (auto& a : args) command.argv.push_back(std::move(a));
  // The parsers look for English words such as "disabled" and "request id is", so the clients must
  // not translate their output.
  command.add_env = {{"LC_ALL", "C"}, {"LANG", "C"}};
  return command;
}

std::optional<std::string> default_destination(std::string_view lpstat_d) {
  size_t colon = lpstat_d.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // "system default destination: Office" gives "Office"; the answer for no default has no colon
  // and gives nothing.
  return trim_unicode_space(lpstat_d.substr(colon + 1));
}

std::vector<std::string> printer_names(std::string_view lpstat_e) {
  std::vector<std::string> names;
  for (std::string_view line : split_lines(lpstat_e)) {
    std::string name = trim_unicode_space(line);
    if (name.empty()) continue;
    // A name listed twice is kept at its first place, so the printers stay in the order lpstat
    // gave.
    bool seen = false;
    for (const auto& n : names) seen = seen || n == name;
    if (!seen) names.push_back(std::move(name));
  }
  return names;
}

bool printer_disabled(std::string_view lpstat_p, std::string_view name) {
  for (std::string_view line : split_lines(lpstat_p)) {
    auto words = split_words(line);
    // Whole words are compared: "printer Office disabled since ..." matches Office but not
    // Office2, and "printer Office is idle." has "is" as its third word.
    if (words.size() >= 3 && words[0] == "printer" && words[1] == name && words[2] == "disabled") return true;
  }
  return false;
}

std::string state_reasons(std::string_view lpoptions) {
  constexpr std::string_view kKey = "printer-state-reasons=";
  for (std::string_view word : split_words(lpoptions)) {
    if (!word.starts_with(kKey)) continue;
    std::string_view value = word.substr(kKey.size());
    auto quote = [](char c) { return c == '\'' || c == '"'; };
    while (!value.empty() && quote(value.front())) value.remove_prefix(1);
    while (!value.empty() && quote(value.back())) value.remove_suffix(1);
    // The first word with the key decides, without its quotes: printer-state-reasons='Media-Jam'
    // gives "media-jam". Lower case is what printer_state expects.
    return lower_ascii(value);
  }
  // No reasons at all reads as a printer without trouble, since printer_state finds nothing in an
  // empty text.
  return "";
}

std::string printer_state(bool disabled, std::string_view reasons) {
  // The order sets which trouble is shown when there are several: paused, then offline, then
  // error. Reasons "offline-report,media-jam" give "offline".
  if (disabled || contains(reasons, "paused")) return "paused";
  if (contains(reasons, "offline") || contains(reasons, "connecting-to-device")) return "offline";
  // These are matched as parts of the text, so "media-empty-warning" counts as an error as well.
  for (std::string_view bad : {"-error", "media-empty", "media-jam", "toner-empty", "door-open"})
    if (contains(reasons, bad)) return "error";
  return "ready";
}

int printer_status(std::string_view state) {
  if (state == "paused") return 1;
  if (state == "error") return 2;
  if (state == "offline") return 128;
  // Any other text, "ready" included, gives 0.
  return 0;
}

bool offers_duplex(std::string_view lpoptions_l) {
  // The lines below are views into this copy, so it has to stay alive for the whole loop.
  std::string lower = lower_ascii(lpoptions_l);
  for (std::string_view line : split_lines(lower))
    if (line.starts_with("duplex") && (contains(line, "duplexnotumble") || contains(line, "duplextumble"))) return true;
  return false;
}

std::string child_failure_text(const TimedRun& run) {
  // The client's own words are preferred; a silent failure with code 1 reads "the print service
  // returned exit status: 1".
  std::string text = trim_unicode_space(output_text(run.stderr_bytes));
  if (!text.empty()) return text;
  std::string out = "the print service returned ";
  out += run.status.exited ? "exit status: " : "signal: ";
  out += std::to_string(run.status.code);
  return out;
}

Result<std::vector<PrinterRecord>> list_printers() {
  TARVIK_ASSIGN(TimedRun listed, run_lpstat("-e"));
  if (!listed.status.success()) return fail(std::string(kListFailedPrefix) + child_failure_text(listed));
  TARVIK_ASSIGN(TimedRun default_run, run_lpstat("-d"));
  // The exit status of "-d" is not checked: without a usable line no printer is marked as the
  // default.
  std::optional<std::string> default_name = default_destination(output_text(default_run.stdout_bytes));
  TARVIK_ASSIGN(TimedRun states, run_lpstat("-p"));
  std::string states_text = output_text(states.stdout_bytes);
  std::vector<std::string> names = printer_names(output_text(listed.stdout_bytes));
  // "-e" answers nothing, successfully, when it cannot reach the scheduler; "-p" says why.
  if (names.empty() && !states.status.success()) {
    std::string why = child_failure_text(states);
    // A system with no printers set up is not a failure; it gives an empty list.
    if (!contains(lower_ascii(why), "no destinations added")) return fail(std::string(kListFailedPrefix) + why);
  }

  std::vector<PrinterRecord> printers;
  for (std::string& name : names) {
    PrinterRecord record;
    bool disabled = printer_disabled(states_text, name);
    std::string reasons;
    // If lpoptions can't be started, the reasons stay empty and the state rests on `disabled`
    // alone; the printer is still listed.
    if (auto run = run_cups(cups_command("lpoptions", {"-p", name})); run.ok())
      reasons = state_reasons(output_text(run->stdout_bytes));
    record.state = printer_state(disabled, reasons);
    record.status = printer_status(record.state);
    if (auto run = run_cups(cups_command("lpoptions", {"-p", name, "-l"})); run.ok())
      record.supports_duplex = offers_duplex(output_text(run->stdout_bytes));
    // "Front_Desk" is shown as "Front Desk", while the record's name keeps the underscore because
    // lp must be given the real one.
    record.display_name = name;
    for (char& c : record.display_name)
      if (c == '_') c = ' ';
    // The comparison has to come before the next line moves the name away.
    record.is_default = default_name && *default_name == name;
    record.name = std::move(name);
    printers.push_back(std::move(record));
  }
  return printers;
}

std::vector<std::string> lp_arguments(const PrintJobOptions& options, const std::string& path) {
  std::vector<std::string> args;
  if (options.device_name) {
    std::string device = trim_unicode_space(*options.device_name);
    // A blank device name leaves out "-d", and lp then picks the default printer.
    if (!device.empty()) {
      args.push_back("-d");
      args.push_back(std::move(device));
    }
  }
  uint32_t copies = options.copies.value_or(1);
  // Keeps the count within 1 to 999: 0 becomes 1 and 5000 becomes 999.
  if (copies == 0) copies = 1;
  if (copies > 999) copies = 999;
  args.push_back("-n");
  args.push_back(std::to_string(copies));
  std::string_view duplex = options.duplex_mode ? std::string_view(*options.duplex_mode) : std::string_view();
  args.push_back("-o");
  // A missing or unknown mode is sent as one-sided, so the printer's own default for sides does
  // not apply.
  args.push_back(duplex == "longEdge"    ? "sides=two-sided-long-edge"
                 : duplex == "shortEdge" ? "sides=two-sided-short-edge"
                                         : "sides=one-sided");
  args.push_back("-o");
  // Collating is turned off by an explicit false; a missing setting means on.
  args.push_back(options.collate == std::optional<bool>(false) ? "Collate=False" : "Collate=True");
  if (options.landscape == std::optional<bool>(true)) {
    args.push_back("-o");
    args.push_back("landscape");
  }
  // Colour adds an option just for an explicit false; otherwise the printer's own setting stands.
  if (options.color == std::optional<bool>(false)) {
    args.push_back("-o");
    args.push_back("ColorModel=Gray");
  }
  if (options.paper) {
    for (std::string_view paper : {"A4", "Letter", "Legal", "A3", "A5"}) {
      // The match is exact, so "a4" or an unlisted size adds no option, and the caller's text
      // itself does not reach the media argument.
      if (*options.paper != paper) continue;
      args.push_back("-o");
      std::string media = "media=";
      media += paper;
      args.push_back(std::move(media));
    }
  }
  // Ends the options, so lp takes what follows as a file name whatever it begins with.
  args.push_back("--");
  args.push_back(path);
  return args;
}

std::optional<std::string> lp_job_id(std::string_view lp_output) {
  constexpr std::string_view kPrefix = "request id is ";
  if (!lp_output.starts_with(kPrefix)) return std::nullopt;
  auto words = split_words(lp_output.substr(kPrefix.size()));
  if (words.empty()) return std::nullopt;
  // "request id is Office-42 (1 file(s))" gives "Office-42".
  return std::string(words[0]);
}

std::string print_folder() { return app_temp_dir("print"); }

Result<JsonValue> submit_print_job(ByteView bytes, const PrintJobOptions& options) {
  TARVIK_ASSIGN(std::string path, write_print_copy(bytes));
  auto run = run_cups(cups_command("lp", lp_arguments(options, path)));
  // lp has read the file (or never will): the copy goes on every path from here.
  (void)::remove(path.c_str());
  if (!run.ok()) return fail(std::string(kJobRefusedPrefix) + run.error());
  if (!run->status.success()) {
    std::string text = child_failure_text(*run);
    // The lower-case copy is for matching; the message below keeps the client's own spelling.
    std::string lower = lower_ascii(text);
    if (contains(lower, "no such file or directory") || contains(lower, "does not exist") ||
        contains(lower, "unknown destination"))
      return fail(std::string(kPrinterUnavailable));
    return fail(std::string(kJobRefusedPrefix) + text);
  }
  JsonValue result = JsonValue::object();
  result.append("printed", true);
  auto job = lp_job_id(output_text(run->stdout_bytes));
  // An answer without a readable id is still a printed job, with jobId set to null.
  result.append("jobId", job ? JsonValue(*job) : JsonValue());
  return result;
}

std::string open_print_copy(ByteView bytes) {
  auto path = write_print_copy(bytes);
  if (!path.ok()) return path.error();
  // On success the copy must stay, because the viewer may read it after this returns; a later
  // print prunes it once it is stale.
  if (open_with_desktop(*path)) return std::string(kOpenedInViewer);
  (void)::remove(path->c_str());
  return std::string(kViewerFailed);
}

shell::Reply print_printers_command(const CommandContext&, CallArgs&) {
  auto printers = list_printers();
  if (!printers.ok()) return shell::Reply::error(printers.error());
  JsonValue out = JsonValue::array();
  for (const auto& p : *printers) out.push_back(printer_record_json(p));
  return shell::Reply::json(std::move(out));
}

shell::Reply print_pdf_command(const CommandContext&, CallArgs& args) {
  std::optional<std::string> header = args.header("x-tarvik-options");
  std::optional<PrintJobOptions> options;
  if (header) {
    auto parsed = parse_print_job_options(*header);
    // Settings are checked before the body, so a request with bad settings and no PDF reports the
    // settings.
    if (!parsed.ok()) return shell::Reply::error(std::string(kInvalidSettingsPrefix) + parsed.error());
    options = std::move(parsed).value();
  }
  if (args.body.empty()) return shell::Reply::error(std::string(kEmptyPrintCopy));
  // With no settings header the outcome goes back as an error reply carrying a message, also when
  // the viewer did open.
  if (!options) return shell::Reply::error(open_print_copy(args.body));
  auto result = submit_print_job(args.body, *options);
  if (!result.ok()) return shell::Reply::error(result.error());
  return shell::Reply::json(std::move(result).value());
}

}  // namespace tarvik::app
