// job_time JOB IN.pdf [OPTIONS_JSON | @FILE] ROUNDS: runs the job ROUNDS times in this process and
// prints the best wall time in milliseconds, "ok" or the failure's code, and the first
// run's time. The page build's twin is `wasm_tool.mjs time`.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "dispatch/router.h"
#include "lib/errors.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: job_time JOB IN.pdf [OPTIONS_JSON] ROUNDS\n");
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  std::vector<uint8_t> input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Options may come from a file (@FILE): a form's font assets do not fit on a command line.
  std::string options_text = argc == 5 ? argv[3] : "{}";
  if (!options_text.empty() && options_text[0] == '@') {
    std::ifstream file(options_text.substr(1), std::ios::binary);
    options_text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  }
  auto options = tarvik::json_parse(options_text);
  if (!in.good() && !in.eof()) return 2;
  if (!options.ok()) return 2;
  int rounds = std::atoi(argv[argc - 1]);
  double best = 1e300;
  double first = 0;
  std::string outcome = "ok";
  for (int i = 0; i < rounds; ++i) {
    tarvik::JobRequest request;
    request.job = argv[1];
    request.input = input;
    request.options = options.value();
    auto start = std::chrono::steady_clock::now();
    auto result = tarvik::run_job(std::move(request));
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < best) best = ms;
    if (i == 0) first = ms;
    if (!result.ok()) outcome = tarvik::job_error_code_name(result.error().code);
  }
  std::printf("%.3f %s %.3f\n", best, outcome.c_str(), first);
  return 0;
}
