// tarvik-invoke COMMAND [--json ARGS] [--body-file F | --body-json JSON]
//               [--header NAME=VALUE ...] [--framed-body HEADERJSON PAYLOADFILE] [--out FILE]
// Runs one command through the program's real dispatcher (no window) and prints its
// answer: JSON, text, or the byte count and first bytes of a binary answer (--out writes
// them all). A failing command prints its sentence and exits 1; bad arguments exit 2.
#include <glib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "main/child_process.h"
#include "main/commands.h"
#include "shell/ipc.h"
#include "shell/runtime.h"

namespace {

using tarvik::Bytes;
using tarvik::shell::Reply;

const char* kUsage =
    "usage: tarvik-invoke COMMAND [--json ARGS] [--body-file F | --body-json JSON]\n"
    "                     [--header NAME=VALUE ...] [--framed-body HEADERJSON PAYLOADFILE] [--out FILE]\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

bool read_file(const std::string& path, Bytes& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int print_reply(Reply& reply, const std::optional<std::string>& out_path) {
  if (auto* e = std::get_if<Reply::Error>(&reply.body)) {
    std::printf("%s\n", e->sentence.c_str());
    return 1;
  }
  if (auto* j = std::get_if<Reply::Json>(&reply.body)) std::printf("%s\n", j->value.serialize().c_str());
  if (auto* j = std::get_if<Reply::JsonText>(&reply.body)) std::printf("%s\n", j->text.c_str());
  if (auto* t = std::get_if<Reply::Text>(&reply.body)) std::printf("%s\n", t->text.c_str());
  if (auto* b = std::get_if<Reply::Binary>(&reply.body)) {
    std::printf("bytes %zu:", b->bytes.size());
    for (size_t i = 0; i < b->bytes.size() && i < 16; ++i) std::printf(" %02x", b->bytes[i]);
    std::printf("\n");
    if (out_path) {
      std::ofstream out(*out_path, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(b->bytes.data()), static_cast<std::streamsize>(b->bytes.size()));
      if (!out) {
        std::fprintf(stderr, "tarvik-invoke: cannot write %s\n", out_path->c_str());
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  tarvik::app::ignore_sigpipe();
  if (argc < 2 || argv[1][0] == '-') return usage();
  tarvik::shell::CommandCall call;
  call.request.command = argv[1];
  call.request.content_type = "application/json";
  std::string json_args = "{}";
  bool have_body = false;
  std::optional<std::string> out_path;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (a == "--json") {
      const char* v = next();
      if (!v) return usage();
      json_args = v;
    } else if (a == "--body-file" || a == "--body-json") {
      const char* v = next();
      if (!v || have_body) return usage();
      have_body = true;
      if (a == "--body-json") {
        call.request.body.assign(v, v + std::strlen(v));
      } else {
        call.request.content_type = "application/octet-stream";
        if (!read_file(v, call.request.body)) {
          std::fprintf(stderr, "tarvik-invoke: cannot read %s\n", v);
          return 2;
        }
      }
    } else if (a == "--framed-body") {
      const char* header = next();
      const char* payload_path = next();
      if (!header || !payload_path || have_body) return usage();
      have_body = true;
      Bytes payload;
      if (!read_file(payload_path, payload)) {
        std::fprintf(stderr, "tarvik-invoke: cannot read %s\n", payload_path);
        return 2;
      }
      uint32_t n = static_cast<uint32_t>(std::strlen(header));
      Bytes& body = call.request.body;
      for (int shift = 24; shift >= 0; shift -= 8) body.push_back(static_cast<uint8_t>(n >> shift));
      body.insert(body.end(), header, header + n);
      body.insert(body.end(), payload.begin(), payload.end());
      call.request.content_type = "application/octet-stream";
    } else if (a == "--header") {
      const char* v = next();
      const char* eq = v ? std::strchr(v, '=') : nullptr;
      if (!eq) return usage();
      call.request.headers.emplace_back(std::string(v, eq), std::string(eq + 1));
    } else if (a == "--out") {
      const char* v = next();
      if (!v) return usage();
      out_path = v;
    } else {
      return usage();
    }
  }
  if (!have_body) call.request.body.assign(json_args.begin(), json_args.end());

  std::string command = call.request.command;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::optional<Reply> answer;
  // Replies arrive on the main loop, as they would in the window.
  tarvik::shell::ReplyFn reply = [&answer, loop](Reply r) {
    tarvik::shell::post_to_main([&answer, loop, r = std::move(r)]() mutable {
      answer = std::move(r);
      g_main_loop_quit(loop);
    });
  };
  if (!tarvik::app::dispatch_command(std::move(call), reply)) reply(Reply::error(tarvik::shell::command_not_found(command)));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return print_reply(*answer, out_path);
}
