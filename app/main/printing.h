// Printing through CUPS's command-line clients: lpstat and lpoptions list the printers
// and their state, lp takes a print copy the page laid out. Without print settings the
// copy is opened in the desktop's PDF viewer instead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/bytes.h"
#include "lib/json.h"
#include "lib/result.h"
#include "main/child_process.h"
#include "main/commands.h"

namespace tarvik::app {

inline constexpr std::string_view kNeedsCups =
    "Printer discovery needs CUPS. Install CUPS and its command-line tools, then refresh the printer list.";
inline constexpr std::string_view kListFailedPrefix = "Couldn't load the printer list: ";
inline constexpr std::string_view kPrinterUnavailable =
    "This printer isn't available. Refresh the list or choose another printer.";
inline constexpr std::string_view kJobRefusedPrefix = "The printer didn't accept the job: ";
inline constexpr std::string_view kInvalidSettingsPrefix = "Invalid printer settings: ";
inline constexpr std::string_view kEmptyPrintCopy = "The print copy is empty.";
inline constexpr std::string_view kOpenedInViewer = "The print copy is open in your PDF viewer. Print it from there.";
inline constexpr std::string_view kViewerFailed =
    "Couldn't open the print copy. Save a copy and print it from your PDF viewer.";

struct PrinterRecord {
  std::string name;
  std::string display_name;
  bool is_default = false;
  int status = 0;  // 0 ready, 1 paused, 2 error, 128 offline
  std::string state;
  bool supports_duplex = false;
};
JsonValue printer_record_json(const PrinterRecord& record);

// The x-tarvik-options header; absent and null members are not given.
struct PrintJobOptions {
  std::optional<std::string> device_name;
  std::optional<uint32_t> copies;
  std::optional<bool> collate;
  std::optional<std::string> duplex_mode;
  std::optional<bool> landscape;
  std::optional<std::string> paper;
  std::optional<bool> color;
};
// Fails with the reason alone (the caller adds kInvalidSettingsPrefix).
Result<PrintJobOptions> parse_print_job_options(std::string_view json_text);

// The CUPS client `program` with its arguments, LC_ALL and LANG set to "C" (so its
// output is English) and the rest of the environment inherited (CUPS_SERVER among it).
ChildCommand cups_command(std::string program, std::vector<std::string> args);

// What the listing reads of the clients' outputs.
std::optional<std::string> default_destination(std::string_view lpstat_d);
std::vector<std::string> printer_names(std::string_view lpstat_e);
bool printer_disabled(std::string_view lpstat_p, std::string_view name);
std::string state_reasons(std::string_view lpoptions);
// "ready", "paused", "offline" or "error", and its status number.
std::string printer_state(bool disabled, std::string_view reasons);
int printer_status(std::string_view state);
bool offers_duplex(std::string_view lpoptions_l);

// The failure text of a finished client: its standard error, or its exit status.
std::string child_failure_text(const TimedRun& run);

// The printers in lpstat's order. An empty "-e" list with a failed "-p" run other than
// "no destinations added" is a scheduler that could not be reached, and fails.
Result<std::vector<PrinterRecord>> list_printers();

// lp's arguments for a copy at `path`, in their fixed order.
std::vector<std::string> lp_arguments(const PrintJobOptions& options, const std::string& path);
// The request id of lp's answer, when it gave one.
std::optional<std::string> lp_job_id(std::string_view lp_output);

// The folder print copies are written to.
std::string print_folder();
// {"printed": true, "jobId"}; the copy is removed once lp has returned.
Result<JsonValue> submit_print_job(ByteView bytes, const PrintJobOptions& options);
// Always a failure: one of the two viewer sentences.
std::string open_print_copy(ByteView bytes);

shell::Reply print_printers_command(const CommandContext&, CallArgs&);
shell::Reply print_pdf_command(const CommandContext&, CallArgs& args);

}  // namespace tarvik::app
