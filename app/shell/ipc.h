// The channel from the page to named native commands: the page POSTs to
// ipc://localhost/COMMAND with JSON arguments, or with a raw body and x-tarvik- headers,
// and gets back JSON, text or bytes, or one error sentence.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "lib/bytes.h"
#include "lib/json.h"

namespace tarvik::shell {

inline constexpr std::string_view kAssetScheme = "tarvik";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kLocalHost = "localhost";
// The page's origin; the only origin that may read command replies.
inline constexpr std::string_view kPageOrigin = "tarvik://localhost";

class Window;

struct Request {
  std::string command;
  // The request's media type, lower case, without parameters ("application/json").
  std::string content_type;
  // Header names and values exactly as received.
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;

  // A JSON body (arguments, or a body given as an array of byte values).
  bool body_is_json() const { return content_type == "application/json"; }
};

struct CommandCall {
  Request request;
  Window* window = nullptr;  // the window whose page sent it; none outside the desktop
};

// A command's answer. JSON values go out as application/json, texts as text/plain,
// bytes as application/octet-stream; a failure as status 400 with the sentence.
struct Reply {
  struct Json {
    JsonValue value;
  };
  // Already serialised JSON, for answers too large to build as a value.
  struct JsonText {
    std::string text;
  };
  struct Text {
    std::string text;
  };
  struct Binary {
    Bytes bytes;
  };
  struct Error {
    std::string sentence;
  };
  std::variant<Json, JsonText, Text, Binary, Error> body;

  static Reply json(JsonValue v) { return Reply{Json{std::move(v)}}; }
  static Reply json_text(std::string serialised) { return Reply{JsonText{std::move(serialised)}}; }
  static Reply null() { return json(JsonValue()); }
  static Reply text(std::string t) { return Reply{Text{std::move(t)}}; }
  static Reply bytes(Bytes b) { return Reply{Binary{std::move(b)}}; }
  static Reply error(std::string sentence) { return Reply{Error{std::move(sentence)}}; }

  bool is_error() const { return std::holds_alternative<Error>(body); }
};

// Delivers a command's reply; may be called once, from any thread.
using ReplyFn = std::function<void(Reply)>;
// Answers whether it took the call; an untaken call is rejected with command_not_found.
using CommandHandler = std::function<bool(CommandCall&&, ReplyFn)>;

std::string command_not_found(std::string_view command);

// The wire form of a reply.
struct HttpReply {
  int status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  Bytes body;
};
HttpReply to_http(Reply reply);

// The script injected at document start into the page's main frame: window.__TARVIK_IPC__
// with invoke(command, args, {body, headers}).
std::string_view ipc_entry_script();

}  // namespace tarvik::shell
