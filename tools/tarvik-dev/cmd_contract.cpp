// tarvik-dev contract JOB input|result: the contract's schema as one line of JSON.
#include <cstdio>
#include <optional>
#include <string>

#include "command.h"
#include "job/contracts.h"
#include "lib/json.h"

namespace tarvik::dev {
namespace {

// Looks the job up by name and serialises one of the two schemas in its contract, ending it with a
// newline. The check on the second word comes first, so further down anything other than "input"
// must be "result". An unknown job gives 1.
int run(const Args& args) {
  if (args.size() != 2 || (args[1] != "input" && args[1] != "result")) return usage_error("contract JOB input|result");
  std::optional<JobContract> contract = job_contract(args[0]);
  if (!contract) {
    std::fprintf(stderr, "no contract for job \"%s\"\n", args[0].c_str());
    return 1;
  }
  std::string text = (args[1] == "input" ? contract->input : contract->result).serialize();
  text.push_back('\n');
  return write_stdout(reinterpret_cast<const uint8_t*>(text.data()), text.size()) ? 0 : 1;
}

const DevCommand kContract("contract", "contract JOB input|result", run);

}  // namespace
}  // namespace tarvik::dev
