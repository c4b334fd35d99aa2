/*
 * Builds one JSON record per sending, stores it in the local file and then posts the same text
 * with curl to one address after the other. The command's true or false speaks of the delivery
 * alone; a failed local write is not reported.
 */
#include "main/feedback.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "main/child_process.h"
#include "main/service.h"
#include "main/utilities.h"

namespace tarvik::app {
namespace {

// curl stops each attempt after 8 s; this only catches a curl that does not.
constexpr uint32_t kAttemptRunLimitSeconds = 60;

// True only when curl started, ended within the run limit and exited successfully. The body goes
// through standard input ("@-"), which keeps the user's message out of the process list, and
// --data-binary sends it byte for byte.
bool deliver(const ServiceEndpoints& endpoints, const std::string& address, const std::string& body) {
  ChildCommand command{service_curl_argv(endpoints, "8")};
  command.argv.insert(command.argv.end(), {"-X", "POST", "-H", "Content-Type: application/json", "-H",
                                           "Origin: " + endpoints.origin, "--data-binary", "@-", "--", address});
  auto child = Child::start(command, ChildStdio::Pipe, ChildStdio::Pipe, ChildStdio::Pipe);
  if (!child.ok()) return false;
  ByteView input(reinterpret_cast<const uint8_t*>(body.data()), body.size());
  auto run = run_child_with_input(*child, input, kAttemptRunLimitSeconds);
  return run.ok() && run->status.success();
}

}  // namespace

JsonValue feedback_record(const std::string& kind, const std::string& message, const std::optional<std::string>& email,
                          const std::optional<std::string>& context_json, const std::string& source) {
  // Stays null unless the text parses, so bad context never costs the user the message itself.
  JsonValue context;
  if (context_json) {
    auto parsed = json_parse(*context_json);
    if (parsed.ok()) context = std::move(parsed).value();
  }
  JsonValue record = JsonValue::object();
  record.append("kind", kind);
  record.append("message", message);
  record.append("email", email ? JsonValue(*email) : JsonValue());
  record.append("source", source);
  record.append("context", std::move(context));
  return record;
}

void append_feedback_line(const std::string& path, const std::string& line) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string whole = line + "\n";
  const char* p = whole.data();
  size_t left = whole.size();
  // One turn is the normal case. Further turns finish a partial write or retry after a signal; any
  // other error gives up quietly.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

shell::Reply send_feedback_command(const CommandContext&, CallArgs& args) {
  ServiceEndpoints endpoints = service_endpoints();
  JsonValue record = feedback_record(args.text("kind"), args.text("message"), args.optional_text("email"),
                                     args.optional_text("contextJson"), endpoints.source);
  std::string body = record.serialize();
  append_feedback_line(path_join(app_data_dir(), "feedback.jsonl"), body);
  // Stops at the first address that accepts the record, so the order of the list is the order of
  // preference. An empty list answers false.
  for (const std::string& address : endpoints.feedback)
    if (deliver(endpoints, address, body)) return shell::Reply::json(true);
  return shell::Reply::json(false);
}

}  // namespace tarvik::app
