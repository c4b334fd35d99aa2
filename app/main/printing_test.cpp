/*
 * Feeds fixed option texts and client outputs to the printing helpers and compares the results
 * exactly, so the cases also record the accepted formats. One path runs from the options JSON
 * through parsing to lp's argument list. The other runs from lpstat and lpoptions text to a
 * printer's name, state and status number. The tests share no state and none depends on another's
 * order.
 */
#include "main/printing.h"

#include <gtest/gtest.h>

namespace tarvik::app {
namespace {

// Runs JSON through parsing and argument building together. When parsing fails it records the
// failure and returns an empty list, so the caller's comparison fails too instead of reading a
// missing value.
std::vector<std::string> args_for(std::string_view json) {
  auto options = parse_print_job_options(json);
  EXPECT_TRUE(options.ok()) << json;
  return options.ok() ? lp_arguments(*options, "/t/c.pdf") : std::vector<std::string>{};
}

TEST(LpArguments, FollowTheOptionsInTheirFixedOrder) {
  using V = std::vector<std::string>;
  struct Case {
    const char* options;
    V args;
  };
  // The rows cover defaults and limits: 5000 copies become 999 and 0 becomes 1, a blank or null
  // device name gives no -d, and null collate counts as the default true. Landscape false, color
  // true and the papers "B5" and "letter" add no argument.
  const Case cases[] = {
      {"{}", {"-n", "1", "-o", "sides=one-sided", "-o", "Collate=True", "--", "/t/c.pdf"}},
      {R"({"deviceName":"  Office_1 ","copies":5000,"duplexMode":"shortEdge","collate":false,"landscape":true,
           "color":false,"paper":"A4"})",
       {"-d", "Office_1", "-n", "999", "-o", "sides=two-sided-short-edge", "-o", "Collate=False", "-o", "landscape",
        "-o", "ColorModel=Gray", "-o", "media=A4", "--", "/t/c.pdf"}},
      {R"({"deviceName":" ","copies":0,"duplexMode":"longEdge","landscape":false,"color":true,"paper":"B5"})",
       {"-n", "1", "-o", "sides=two-sided-long-edge", "-o", "Collate=True", "--", "/t/c.pdf"}},
      {R"({"deviceName":null,"copies":999,"duplexMode":"simplex","collate":null,"paper":"letter"})",
       {"-n", "999", "-o", "sides=one-sided", "-o", "Collate=True", "--", "/t/c.pdf"}},
      // A name that looks like an option is still one argument, the destination's.
      {R"({"deviceName":"-o evil","paper":"Legal","unknown":[1]})",
       {"-d", "-o evil", "-n", "1", "-o", "sides=one-sided", "-o", "Collate=True", "-o", "media=Legal", "--",
        "/t/c.pdf"}},
  };
  for (const auto& c : cases) EXPECT_EQ(args_for(c.options), c.args) << c.options;
}

TEST(PrintJobOptions, RefuseWrongTypes) {
  // The copy count must be written as a whole number within uint32_t: 2.0 is refused although its
  // value is whole, and 4294967296 is one past the largest.
  for (const char* bad :
       {"not JSON", "[]", R"({"copies":-1})", R"({"copies":1.5})", R"({"copies":2.0})", R"({"copies":4294967296})",
        R"({"copies":"2"})", R"({"deviceName":3})", R"({"color":"no"})", R"({"landscape":1})", R"({"paper":["A4"]})"}) {
    EXPECT_FALSE(parse_print_job_options(bad).ok()) << bad;
  }
  // Parsing keeps the largest uint32_t unchanged; the limit of 999 shows only in lp's arguments.
  auto top = parse_print_job_options(R"({"copies":4294967295})");
  ASSERT_TRUE(top.ok());
  EXPECT_EQ(top->copies, 4294967295u);
}

TEST(PrinterListing, ReadsTheClientsOutputs) {
  EXPECT_EQ(default_destination("system default destination: Office\n"), "Office");
  EXPECT_EQ(default_destination("no system default destination\n"), std::nullopt);
  // Names are trimmed, including a carriage return, blank lines are dropped, and the repeated B
  // keeps its first place.
  EXPECT_EQ(printer_names("B\n  A \n\nB\nC\r\n"), (std::vector<std::string>{"B", "A", "C"}));

  const char* p = "printer Office is idle.  enabled since x\nprinter Lab disabled since y -\n\tPaused\n";
  EXPECT_FALSE(printer_disabled(p, "Office"));
  EXPECT_TRUE(printer_disabled(p, "Lab"));
  // The name must match as a whole: "La" is only the beginning of the disabled printer "Lab".
  EXPECT_FALSE(printer_disabled(p, "La"));

  // The value loses its single or double quotes and is lowercased; a missing key gives an empty
  // string, which counts as ready in the cases below.
  EXPECT_EQ(state_reasons("copies=1 printer-state-reasons='Media-Empty' x=2"), "media-empty");
  EXPECT_EQ(state_reasons("printer-state-reasons=\"none\""), "none");
  EXPECT_EQ(state_reasons("copies=1"), "");

  struct Case {
    bool disabled;
    const char* reasons;
    const char* state;
    int status;
  };
  // A disabled printer is paused whatever its reasons, as the media-jam row shows. An error reason
  // also counts when it stands after a mere warning in the list.
  const Case cases[] = {
      {true, "none", "paused", 1},
      {false, "paused", "paused", 1},
      {false, "connecting-to-device", "offline", 128},
      {false, "offline-report", "offline", 128},
      {false, "media-empty", "error", 2},
      {false, "marker-supply-low-warning,cover-open-error", "error", 2},
      {false, "toner-empty-warning", "error", 2},
      {false, "none", "ready", 0},
      {false, "", "ready", 0},
      {true, "media-jam", "paused", 1},
  };
  for (const auto& c : cases) {
    std::string state = printer_state(c.disabled, c.reasons);
    EXPECT_EQ(state, c.state) << c.reasons;
    EXPECT_EQ(printer_status(state), c.status) << c.reasons;
  }

  EXPECT_TRUE(offers_duplex("PageSize/Media Size: *Letter A4\nDuplex/2-Sided Printing: *None DuplexNoTumble\n"));
  EXPECT_TRUE(offers_duplex("duplex/Two: *None DuplexTumble"));
  EXPECT_FALSE(offers_duplex("Duplex/2-Sided Printing: *None\n"));
  // The word before the slash decides, so "Duplexer" in the label of Option1 doesn't count, even
  // with a duplex choice behind it.
  EXPECT_FALSE(offers_duplex("Option1/Duplexer: DuplexNoTumble\n"));
}

TEST(PrintJob, ReadsTheRequestIdAndTheFailureText) {
  EXPECT_EQ(lp_job_id("request id is Office-12 (1 file(s))\n"), "Office-12");
  EXPECT_EQ(lp_job_id("request id is  Lab-3"), "Lab-3");
  EXPECT_EQ(lp_job_id("job queued\n"), std::nullopt);
  EXPECT_EQ(lp_job_id(""), std::nullopt);

  TimedRun run;
  // Standard error, once trimmed, is preferred; the exit status or signal is named when it is
  // empty.
  run.stderr_bytes = {' ', 'l', 'p', ':', ' ', 'x', '\n'};
  EXPECT_EQ(child_failure_text(run), "lp: x");
  run.stderr_bytes.clear();
  run.status = ExitStatus{true, 1};
  EXPECT_EQ(child_failure_text(run), "the print service returned exit status: 1");
  run.status = ExitStatus{false, 9};
  EXPECT_EQ(child_failure_text(run), "the print service returned signal: 9");
}

TEST(CupsCommand, SetsTheLocaleAndKeepsTheArguments) {
  // A printer name with a space stays one argument, with no quoting added.
  ChildCommand c = cups_command("lpoptions", {"-p", "A B"});
  EXPECT_EQ(c.argv, (std::vector<std::string>{"lpoptions", "-p", "A B"}));
  EXPECT_EQ(c.add_env, (std::vector<std::pair<std::string, std::string>>{{"LC_ALL", "C"}, {"LANG", "C"}}));
  EXPECT_TRUE(c.unset_env.empty());
}

}  // namespace
}  // namespace tarvik::app
