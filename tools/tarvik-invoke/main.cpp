// tarvik-invoke COMMAND [--json ARGS] [--body-file F | --body-json JSON]
//               [--header NAME=VALUE ...] [--framed-body HEADERJSON PAYLOADFILE] [--out FILE]
//               [--then COMMAND ...]...
// Runs commands through the program's real dispatcher (no window), one after another in
// one process, so parked tokens live from one to the next, and prints each answer on its
// own line: JSON, text, a framed file reply as {"header","payloadBytes","payloadSha256"},
// or the byte count and first bytes of another binary answer (--out writes the bytes,
// the payload of a framed reply). In the --json and --header values of a later command,
// {{NAME}} stands for the text field NAME of the previous answer (of the header of a
// framed reply), or of the latest earlier answer that has one. The first failing command prints its sentence and exits 1; bad
// arguments exit 2.
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crypto/sha2.h"
#include "lib/json.h"
#include "main/child_process.h"
#include "main/commands.h"
#include "shell/ipc.h"
#include "shell/runtime.h"

namespace {

using tarvik::Bytes;
using tarvik::JsonValue;
using tarvik::shell::Reply;

const char* kUsage =
    "usage: tarvik-invoke COMMAND [--json ARGS] [--body-file F | --body-json JSON]\n"
    "                     [--header NAME=VALUE ...] [--framed-body HEADERJSON PAYLOADFILE] [--out FILE]\n"
    "                     [--then COMMAND ...]...\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// Reads the file whole (bodies of hundreds of megabytes, so in one sized read).
bool read_file(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  std::streamoff size = in.tellg();
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(out.data()), size);
  return static_cast<bool>(in);
}

bool write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (out) return true;
  std::fprintf(stderr, "tarvik-invoke: cannot write %s\n", path.c_str());
  return false;
}

struct Step {
  std::string command;
  std::string json_args = "{}";
  bool have_body = false;
  Bytes body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> out_path;
};

// The commands whose bytes are a framed file reply.
bool answers_framed(const std::string& command) {
  return command == "tarvik_read_opened_pdf" || command == "tarvik_read_file_handle";
}

// Parses one command's options from argv[i..]; stops at --then or the end.
bool parse_step(int argc, char** argv, int& i, Step& step) {
  if (i >= argc || argv[i][0] == '-') return false;
  step.command = argv[i++];
  for (; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--then") return true;
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--json") {
      const char* v = next();
      if (!v) return false;
      step.json_args = v;
    } else if (a == "--body-file" || a == "--body-json") {
      const char* v = next();
      if (!v || step.have_body) return false;
      step.have_body = true;
      if (a == "--body-json") {
        step.body.assign(v, v + std::strlen(v));
      } else {
        step.content_type = "application/octet-stream";
        if (!read_file(v, step.body)) {
          std::fprintf(stderr, "tarvik-invoke: cannot read %s\n", v);
          std::exit(2);
        }
      }
    } else if (a == "--framed-body") {
      const char* header = next();
      const char* payload_path = next();
      if (!header || !payload_path || step.have_body) return false;
      step.have_body = true;
      Bytes payload;
      if (!read_file(payload_path, payload)) {
        std::fprintf(stderr, "tarvik-invoke: cannot read %s\n", payload_path);
        std::exit(2);
      }
      uint32_t n = static_cast<uint32_t>(std::strlen(header));
      for (int shift = 24; shift >= 0; shift -= 8) step.body.push_back(static_cast<uint8_t>(n >> shift));
      step.body.insert(step.body.end(), header, header + n);
      step.body.insert(step.body.end(), payload.begin(), payload.end());
      step.content_type = "application/octet-stream";
    } else if (a == "--header") {
      const char* v = next();
      const char* eq = v ? std::strchr(v, '=') : nullptr;
      if (!eq) return false;
      step.headers.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (a == "--out") {
      const char* v = next();
      if (!v) return false;
      step.out_path = v;
    } else {
      return false;
    }
  }
  return true;
}

// Replaces every {{NAME}} with the text field NAME of the latest answer that has one;
// JSON values get the text as it reads inside a JSON string.
bool substitute(std::string& text, const std::vector<JsonValue>& answers, bool json) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t open = text.find("{{", i);
    if (open == std::string::npos) break;
    size_t close = text.find("}}", open + 2);
    if (close == std::string::npos) break;
    std::string name = text.substr(open + 2, close - open - 2);
    const JsonValue* field = nullptr;
    for (auto it = answers.rbegin(); it != answers.rend() && !field; ++it) {
      const JsonValue* f = it->is_object() ? it->find(name) : nullptr;
      if (f && f->is_string()) field = f;
    }
    if (!field) {
      std::fprintf(stderr, "tarvik-invoke: no earlier answer has a text field %s\n", name.c_str());
      return false;
    }
    out.append(text, i, open - i);
    if (json) {
      std::string quoted;
      tarvik::json_quote(quoted, field->as_string());
      out.append(quoted, 1, quoted.size() - 2);
    } else {
      out.append(field->as_string());
    }
    i = close + 2;
  }
  out.append(text, i, std::string::npos);
  text = std::move(out);
  return true;
}

std::string hex(const tarvik::Sha256Digest& d) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (uint8_t b : d) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

// Prints the answer; fills `fields` with what a later command may refer to. Answers the
// exit status so far (0, or 1 for a failure).
int print_reply(const Step& step, Reply& reply, JsonValue& fields) {
  fields = JsonValue();
  if (auto* e = std::get_if<Reply::Error>(&reply.body)) {
    std::printf("%s\n", e->sentence.c_str());
    return 1;
  }
  if (auto* j = std::get_if<Reply::Json>(&reply.body)) {
    std::printf("%s\n", j->value.serialize().c_str());
    fields = j->value;
  }
  if (auto* j = std::get_if<Reply::JsonText>(&reply.body)) {
    std::printf("%s\n", j->text.c_str());
    auto parsed = tarvik::json_parse(j->text);
    if (parsed.ok()) fields = std::move(parsed).value();
  }
  if (auto* t = std::get_if<Reply::Text>(&reply.body)) std::printf("%s\n", t->text.c_str());
  if (auto* b = std::get_if<Reply::Binary>(&reply.body)) {
    const Bytes& bytes = b->bytes;
    if (answers_framed(step.command) && bytes.size() >= 4) {
      size_t n = size_t{bytes[0]} | size_t{bytes[1]} << 8 | size_t{bytes[2]} << 16 | size_t{bytes[3]} << 24;
      auto header = 4 + n <= bytes.size() ? tarvik::json_parse(tarvik::as_chars(tarvik::ByteView(bytes).subspan(4, n)))
                                          : tarvik::Result<JsonValue>(tarvik::fail("short frame"));
      if (header.ok()) {
        tarvik::ByteView payload = tarvik::ByteView(bytes).subspan(4 + n);
        JsonValue line = JsonValue::object();
        line.append("header", *header);
        line.append("payloadBytes", static_cast<uint64_t>(payload.size()));
        line.append("payloadSha256", hex(tarvik::sha256(payload)));
        std::printf("%s\n", line.serialize().c_str());
        fields = std::move(header).value();
        if (step.out_path && !write_file(*step.out_path, payload.data(), payload.size())) return 1;
        return 0;
      }
    }
    std::printf("bytes %zu:", bytes.size());
    for (size_t i = 0; i < bytes.size() && i < 16; ++i) std::printf(" %02x", bytes[i]);
    std::printf("\n");
    if (step.out_path && !write_file(*step.out_path, bytes.data(), bytes.size())) return 1;
  }
  return 0;
}

Reply run_step(Step& step) {
  tarvik::shell::CommandCall call;
  call.request.command = step.command;
  call.request.content_type = step.content_type;
  call.request.headers = step.headers;
  if (step.have_body)
    call.request.body = std::move(step.body);
  else
    call.request.body.assign(step.json_args.begin(), step.json_args.end());

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<Reply> answer;
  // Replies arrive on the main loop, as they would in the window.
  tarvik::shell::ReplyFn reply = [&answer, loop](Reply r) {
    tarvik::shell::post_to_main([&answer, loop, r = std::move(r)]() mutable {
      answer = std::move(r);
      g_main_loop_quit(loop);
    });
  };
  if (!tarvik::app::dispatch_command(std::move(call), reply))
    reply(Reply::error(tarvik::shell::command_not_found(step.command)));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return std::move(*answer);
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::app::ignore_sigpipe();
  std::vector<Step> steps;
  int i = 1;
  while (true) {
    Step step;
    if (!parse_step(argc, argv, i, step)) return usage();
    steps.push_back(std::move(step));
    if (i >= argc) break;
    ++i;  // past --then
  }

  std::vector<JsonValue> answers;
  for (size_t s = 0; s < steps.size(); ++s) {
    Step& step = steps[s];
    if (s > 0) {
      if (!substitute(step.json_args, answers, true)) return 2;
      for (auto& header : step.headers)
        if (!substitute(header.second, answers, false)) return 2;
    }
    Reply reply = run_step(step);
    int status = print_reply(step, reply, answers.emplace_back());
    std::fflush(stdout);
    if (status != 0) return status;
  }
  return 0;
}
