/*
 * Turns a call from the page into a reply. dispatch_command finds the command's row by binary
 * search, then runs it through run_command either at once or on a worker. On both paths
 * read_arguments comes first and the row's work function second, so work sees only arguments that
 * passed the row's declaration. A failure at any stage becomes an error reply with a sentence. The
 * state shared between calls here is the application pointer, held in an atomic and copied into
 * the context of each call.
 */
#include "main/commands.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "main/account.h"
#include "main/ai_bridge.h"
#include "main/args.h"
#include "main/chatgpt.h"
#include "main/claude_auth.h"
#include "main/claude_questions.h"
#include "main/cloud.h"
#include "main/default_reader.h"
#include "main/engine_bridge.h"
#include "main/feedback.h"
#include "main/fetch_pdf.h"
#include "main/local_models.h"
#include "main/open_save.h"
#include "main/page_bridge.h"
#include "main/parked.h"
#include "main/printing.h"
#include "main/share.h"
#include "main/startup.h"
#include "main/updates.h"
#include "main/utilities.h"
#include "main/zotero.h"
#include "shell/runtime.h"

namespace tarvik::app {
namespace {

using shell::Reply;

// Borrowed, not owned: set_dispatch_app stores it and dispatch_command loads it once per call. It
// stays null until it is set, and a call already staged keeps the pointer it was given.
std::atomic<shell::App*> g_app{nullptr};

// --- commands answered here -------------------------------------------------------

Reply cmd_app_info(const CommandContext&, CallArgs&) { return Reply::json(app_info()); }

Reply cmd_drain_open_files(const CommandContext&, CallArgs&) { return Reply::json(drain_open_files()); }

Reply cmd_take_bytes(const CommandContext&, CallArgs& args) {
  auto bytes = take_parked_bytes(args.text("token"));
  if (!bytes.ok()) return Reply::error(bytes.error());
  return Reply::bytes(std::move(bytes).value());
}

// False stands for three cases: the window is not fullscreen, its state cannot be told, or the
// call has no window.
Reply cmd_get_fullscreen(const CommandContext& ctx, CallArgs&) {
  return Reply::json(ctx.window ? ctx.window->is_fullscreen().value_or(false) : false);
}

Reply cmd_set_fullscreen(const CommandContext& ctx, CallArgs& args) {
  if (ctx.window) ctx.window->set_fullscreen(args.boolean("enabled"));
  return Reply::null();
}

// The reply is the state asked for, not one read back from the window afterwards. An unknown state
// counts as not maximized, so the call then maximizes and answers true; without a window it also
// answers true.
Reply cmd_toggle_maximize(const CommandContext& ctx, CallArgs&) {
  std::optional<bool> maximized = ctx.window ? ctx.window->is_maximized() : std::nullopt;
  // True here implies that a window exists, since a null window gave nullopt above. That is why
  // the next line uses the pointer without a check.
  if (maximized.value_or(false)) {
    ctx.window->unmaximize();
    return Reply::json(false);
  }
  if (ctx.window) ctx.window->maximize();
  return Reply::json(true);
}

Reply cmd_start_dragging(const CommandContext& ctx, CallArgs&) {
  if (ctx.window) ctx.window->start_dragging();
  return Reply::null();
}

Reply cmd_open_external(const CommandContext&, CallArgs& args) {
  auto opened = open_external_url(args.text("url"));
  if (!opened.ok()) return Reply::error(opened.error());
  return Reply::json(*opened);
}

// The casts and reads here rely on the row's declaration "requestId:u32 waitingForChoice:bool":
// both keys are required, so a call that lacks one is answered with an error before this runs.
Reply cmd_close_ack(const CommandContext&, CallArgs& args) {
  return Reply::json(close_ack(args.u32("requestId"), args.boolean("waitingForChoice")));
}

Reply cmd_close_ready(const CommandContext& ctx, CallArgs& args) {
  close_ready(ctx.app, args.u32("requestId"));
  return Reply::null();
}

Reply cmd_close_cancel(const CommandContext&, CallArgs& args) {
  close_cancel(args.u32("requestId"));
  return Reply::null();
}

// Short names for the columns of the table below. A row gives name, staging, input, declared keys
// and work: tarvik_cloud_save with A and F runs on a worker and gets a framed header and payload.
constexpr Staging S = Staging::Sync;
constexpr Staging A = Staging::Async;
constexpr Input J = Input::Json;
constexpr Input B = Input::Body;
constexpr Input F = Input::Framed;
constexpr Input R = Input::Raw;

// Every command of the page, sorted by name. A null work is a command whose work
// comes with a later version; its arguments are still read and checked.
constexpr CommandSpec kCommands[] = {
    {"tarvik_account_signin", S, J, "provider email? name?", account_signin_command},
    {"tarvik_account_signout", S, J, "", account_signout_command},
    {"tarvik_account_status", S, J, "", account_status_command},
    {"tarvik_app_info", S, J, "", cmd_app_info},
    {"tarvik_apply_update", A, J, "url?", apply_update_command},
    {"tarvik_ask_claude", A, J, "system prompt", ask_claude_command},
    {"tarvik_ask_claude_image", A, B, "", ask_claude_image_command},
    {"tarvik_chatgpt_ask", A, J, "model system input imageBase64?", chatgpt_ask_command},
    {"tarvik_chatgpt_models", A, J, "", chatgpt_models_command},
    {"tarvik_chatgpt_signin", A, J, "", chatgpt_signin_command},
    {"tarvik_chatgpt_signout", S, J, "", chatgpt_signout_command},
    {"tarvik_chatgpt_status", S, J, "", chatgpt_status_command},
    {"tarvik_chatgpt_welcome_seen", S, J, "", chatgpt_welcome_seen_command},
    {"tarvik_check_claude", A, J, "", check_claude_command},
    {"tarvik_check_updates", A, J, "", check_updates_command},
    {"tarvik_claude_login_cancel", A, J, "", claude_login_cancel_command},
    {"tarvik_claude_login_code", A, J, "code", claude_login_code_command},
    {"tarvik_claude_login_start", A, J, "", claude_login_start_command},
    {"tarvik_claude_login_state", S, J, "", claude_login_state_command},
    {"tarvik_claude_logout", A, J, "", claude_logout_command},
    {"tarvik_close_ack", S, J, "requestId:u32 waitingForChoice:bool", cmd_close_ack},
    {"tarvik_close_cancel", S, J, "requestId:u32", cmd_close_cancel},
    {"tarvik_close_ready", S, J, "requestId:u32", cmd_close_ready},
    {"tarvik_cloud_choose_folder", A, J, "provider", cloud_choose_folder_command},
    {"tarvik_cloud_connect", A, J, "provider folder?", cloud_connect_command},
    {"tarvik_cloud_create_google_doc", A, F, "", cloud_create_google_doc_command},
    {"tarvik_cloud_disconnect", A, J, "provider", cloud_disconnect_command},
    {"tarvik_cloud_list", A, J, "provider", cloud_list_command},
    {"tarvik_cloud_open", A, J, "provider metadataId", cloud_open_command},
    {"tarvik_cloud_pick_pdf", A, J, "provider", cloud_pick_pdf_command},
    {"tarvik_cloud_reveal_folder", A, J, "provider", cloud_reveal_folder_command},
    {"tarvik_cloud_save", A, F, "", cloud_save_command},
    {"tarvik_cloud_status", A, J, "provider", cloud_status_command},
    {"tarvik_copy_png", A, B, "", copy_png_command},
    {"tarvik_default_reader_status", A, J, "", default_reader_status_command},
    {"tarvik_drain_open_files", S, J, "", cmd_drain_open_files},
    {"tarvik_fetch_pdf", A, J, "url", fetch_pdf_command},
    {"tarvik_get_fullscreen", S, J, "", cmd_get_fullscreen},
    {"tarvik_http_post_json", A, J, "url method body authHeader? extraHeaders:texts?", http_post_json_command},
    {"tarvik_install_update", S, J, "url?", install_update_command},
    {"tarvik_list_local_models", A, J, "", list_local_models_command},
    {"tarvik_local_chat", A, J, "body", local_chat_command},
    {"tarvik_make_default_reader", A, J, "", make_default_reader_command},
    {"tarvik_open_external", S, J, "url", cmd_open_external},
    {"tarvik_other_ai_key", A, J, "action key?", other_ai_key_command},
    {"tarvik_pick_pdf_file", A, J, "", pick_pdf_file_command},
    {"tarvik_print_pdf", A, B, "", print_pdf_command},
    {"tarvik_print_printers", A, J, "", print_printers_command},
    {"tarvik_read_file_handle", A, J, "handle", read_file_handle_command},
    {"tarvik_read_opened_pdf", A, J, "token", read_opened_pdf_command},
    {"tarvik_run_pdf_job", A, J, "job bytes:bytes optionsJson", run_pdf_job_command},
    {"tarvik_same_file", A, J, "first second", same_file_command},
    {"tarvik_save_file", A, R, "", save_file_command},
    {"tarvik_save_in_place", A, R, "", save_in_place_command},
    {"tarvik_send_feedback", A, J, "kind message email? contextJson?", send_feedback_command},
    {"tarvik_set_fullscreen", S, J, "enabled:bool", cmd_set_fullscreen},
    {"tarvik_share_to", A, F, "", share_to_command},
    {"tarvik_start_dragging", S, J, "", cmd_start_dragging},
    {"tarvik_start_ollama", A, J, "", start_ollama_command},
    {"tarvik_stop_local", A, J, "", stop_local_command},
    {"tarvik_system_memory_gb", S, J, "", system_memory_gb_command},
    {"tarvik_take_bytes", S, J, "token", cmd_take_bytes},
    {"tarvik_toggle_maximize", S, J, "", cmd_toggle_maximize},
    {"tarvik_zotero_cite", A, J, "item style", zotero_cite_command},
    {"tarvik_zotero_collections", A, J, "", zotero_collections_command},
    {"tarvik_zotero_open", A, J, "attachment", zotero_open_command},
    {"tarvik_zotero_open_token", A, J, "attachment", zotero_open_token_command},
    {"tarvik_zotero_save", A, B, "", zotero_save_command},
    {"tarvik_zotero_search", A, J, "query collection? all:bool?", zotero_search_command},
    {"tarvik_zotero_status", A, J, "", zotero_status_command},
};

// --- argument checking ---------------------------------------------------------------

enum class ArgType { Text, Bool, U32, ByteArray, TextArray };

// One declared key, parsed from a row's args text. The key is a view into that text, so the text
// must outlive the spec; the rows use string literals, which do.
struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional;
};

// Splits a declaration at its spaces and reads each word from the right. "extraHeaders:texts?"
// loses its "?" and becomes optional, then splits at the colon into the key extraHeaders and the
// type TextArray. A word without a colon, such as "url", is a required text.
std::vector<ArgSpec> parse_arg_specs(std::string_view spec) {
  std::vector<ArgSpec> out;
  size_t i = 0;
  while (i < spec.size()) {
    size_t j = spec.find(' ', i);
    if (j == std::string_view::npos) j = spec.size();
    std::string_view word = spec.substr(i, j - i);
    i = j + 1;
    // Two spaces in a row give an empty word. Skipping it also protects the call to back() below,
    // which needs at least one character.
    if (word.empty()) continue;
    ArgSpec a{word, ArgType::Text, false};
    // The mark has to go before the type is compared: "bool?" would match none of the type names
    // and the key would stay a text.
    if (word.back() == '?') {
      a.optional = true;
      word.remove_suffix(1);
    }
    size_t colon = word.find(':');
    if (colon != std::string_view::npos) {
      std::string_view type = word.substr(colon + 1);
      // A type name outside these four leaves the key declared as a text, with no error, so a new
      // type needs a line here as well as a case in type_phrase and check_value.
      if (type == "bool") a.type = ArgType::Bool;
      if (type == "u32") a.type = ArgType::U32;
      if (type == "bytes") a.type = ArgType::ByteArray;
      if (type == "texts") a.type = ArgType::TextArray;
      word = word.substr(0, colon);
    }
    a.key = word;
    out.push_back(a);
  }
  return out;
}

// These words end the sentence built by argument_error, which goes to the page and is compared
// letter for letter in the tests.
const char* type_phrase(ArgType t) {
  switch (t) {
    case ArgType::Text: return "a text";
    case ArgType::Bool: return "true or false";
    case ArgType::U32: return "a whole number from 0 to 4294967295";
    case ArgType::ByteArray: return "an array of byte values from 0 to 255";
    case ArgType::TextArray: return "an array of texts";
  }
  return "a value";
}

std::string argument_error(std::string_view command, std::string_view key, ArgType type) {
  return "Invalid argument " + std::string(key) + " for command " + std::string(command) + ": expected " +
         type_phrase(type) + ".";
}

// Checks one value; a byte array is replaced by its packed form.
bool check_value(JsonValue& v, ArgType type) {
  // The kind has to match exactly; nothing is converted. The text "yes" is no bool, and the number
  // 1.0 is no U32 because it is not held as an unsigned integer. 4294967295 passes and 4294967296
  // fails.
  switch (type) {
    case ArgType::Text: return v.is_string();
    case ArgType::Bool: return v.is_bool();
    case ArgType::U32: return v.kind() == JsonValue::Kind::UInt && v.as_uint() <= 0xFFFFFFFFu;
    case ArgType::TextArray:
      if (!v.is_array()) return false;
      // An empty array passes, as all_of is true when there is nothing to test.
      return std::all_of(v.items().begin(), v.items().end(), [](const JsonValue& x) { return x.is_string(); });
    case ArgType::ByteArray: {
      if (!v.is_array()) return false;
      // The bytes are gathered aside and put in place of the array only after the last element
      // passed. With [1,256] the second element fails and the value is left as it was.
      Bytes packed;
      packed.reserve(v.items().size());
      for (const JsonValue& x : v.items()) {
        if (x.kind() != JsonValue::Kind::UInt || x.as_uint() > 255) return false;
        packed.push_back(static_cast<uint8_t>(x.as_uint()));
      }
      v = JsonValue::bytes(std::move(packed));
      return true;
    }
  }
  return false;
}

// Fills out.json only when every declared key passed, stopping at the first failure in declaration
// order. Keys that the row does not declare stay in the object unchecked, so work should read only
// the keys its row names.
Status check_json_arguments(const CommandSpec& spec, const shell::Request& request, CallArgs& out) {
  std::vector<ArgSpec> specs = parse_arg_specs(spec.args);
  if (specs.empty()) return {};  // the command reads no arguments; the body is not looked at
  // Stays an empty object when the body is empty or not JSON. Required keys are then reported as
  // missing, while a command with only optional keys goes on without them.
  JsonValue args = JsonValue::object();
  if (request.body_is_json() && !request.body.empty()) {
    JsonParseOptions options;
    // check_value demands a plain array for a byte argument and packs it itself, so the parser is
    // told to leave packing alone.
    options.pack_bytes = false;
    auto parsed = json_parse(as_chars(request.body), options);
    if (!parsed.ok())
      return fail("Invalid arguments for command " + std::string(spec.name) + ": the body is not valid JSON.");
    if (!parsed->is_object())
      return fail("Invalid arguments for command " + std::string(spec.name) + ": expected a JSON object.");
    args = std::move(parsed).value();
  }
  for (const ArgSpec& a : specs) {
    JsonValue* v = args.find(a.key);
    // Null and absent are treated alike. An optional null stays in the object, and the optional
    // readers of CallArgs later turn it into nullopt.
    if (!v || v->is_null()) {
      if (a.optional) continue;
      return fail("Missing argument " + std::string(a.key) + " for command " + std::string(spec.name) + ".");
    }
    // The value is passed by reference because a byte array is rewritten inside args, which is
    // then moved to the caller.
    if (!check_value(*v, a.type)) return fail(argument_error(spec.name, a.key, a.type));
  }
  out.json = std::move(args);
  return {};
}

}  // namespace

// --- CallArgs --------------------------------------------------------------------------

const std::string& CallArgs::text(std::string_view key) const { return json.get(key).as_string(); }

// A value of another kind also reads as nothing. For a declared key the check has already refused
// that, so nothing then means absent or null.
std::optional<std::string> CallArgs::optional_text(std::string_view key) const {
  const JsonValue* v = json.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

bool CallArgs::boolean(std::string_view key) const { return json.get(key).as_bool(); }

std::optional<bool> CallArgs::optional_boolean(std::string_view key) const {
  const JsonValue* v = json.find(key);
  if (!v || !v->is_bool()) return std::nullopt;
  return v->as_bool();
}

// The cast loses nothing for a key declared u32, since check_value refused larger numbers. A key
// not declared that way has no such guarantee.
uint32_t CallArgs::u32(std::string_view key) const { return static_cast<uint32_t>(json.get(key).as_uint()); }

// Needs a key declared "bytes": check_value has by then replaced the JSON array with its packed
// form, which this returns by reference without a copy.
const Bytes& CallArgs::bytes(std::string_view key) const { return json.get(key).byte_data(); }

// For large arguments that work wants to own. The bytes are moved out of the JSON object, so take
// them once; a missing key or a value that is not bytes gives an empty result.
Bytes CallArgs::take_bytes(std::string_view key) {
  JsonValue* v = json.find(key);
  return v && v->is_bytes() ? std::move(v->byte_data()) : Bytes();
}

// Reads from the borrowed request, which read_arguments sets. A CallArgs built by hand has no
// request and answers nothing for every name.
std::optional<std::string> CallArgs::header(std::string_view name) const {
  if (!request) return std::nullopt;
  return request_header(*request, name);
}

// --- the dispatcher ----------------------------------------------------------------------

std::span<const CommandSpec> command_table() { return kCommands; }

// The page's table is searched first, so its row wins if a name is in both. Binary search needs
// each table sorted by name; a row out of place could not be found reliably.
const CommandSpec* find_command(std::string_view name) {
  for (auto table : {command_table(), test_command_table()}) {
    auto it = std::lower_bound(table.begin(), table.end(), name,
                               [](const CommandSpec& c, std::string_view n) { return c.name < n; });
    // lower_bound gives the first name not less than the one asked for, which may be another
    // command: "tarvik_app_infx" lands on tarvik_apply_update. Only the equality test makes it a
    // match.
    if (it != table.end() && it->name == name) return &*it;
  }
  return nullptr;
}

// The result keeps a pointer to the request, not a copy, so the request must live until the work
// has returned.
Result<CallArgs> read_arguments(const CommandSpec& spec, const shell::Request& request) {
  CallArgs args;
  args.request = &request;
  switch (spec.input) {
    case Input::Json: TARVIK_TRY(check_json_arguments(spec, request, args)); break;
    case Input::Body: {
      TARVIK_ASSIGN(args.body, raw_body_bytes(request));
      break;
    }
    case Input::Framed: {
      // A raw body is read where it lies: its payload may be hundreds of megabytes.
      Bytes converted;
      // A view of the request's own bytes at first. When the body is JSON it is pointed at the
      // converted copy, which is declared outside the if so that it still exists when the frame is
      // parsed.
      ByteView body = request.body;
      if (request.body_is_json()) {
        TARVIK_ASSIGN(converted, raw_body_bytes(request));
        body = converted;
      }
      TARVIK_ASSIGN(FramedRequest framed, parse_framed_request(body));
      args.framed_header = std::move(framed.header);
      args.body = std::move(framed.payload);
      break;
    }
    case Input::Raw: break;
  }
  return args;
}

// Arguments are read before the test for a null work, so a bad call gets its argument error even
// when the command has no work. The work gets the arguments as mutable and may move the body out.
shell::Reply run_command(const CommandSpec& spec, const CommandContext& context, const shell::Request& request) {
  auto args = read_arguments(spec, request);
  if (!args.ok()) return Reply::error(args.error());
  if (!spec.work) return Reply::error(std::string(kNotAvailableYet));
  return spec.work(context, *args);
}

void set_dispatch_app(shell::App* app) { g_app.store(app); }

// False means that the name is unknown and reply was not called, which leaves the answer to the
// caller. True means that the reply has been sent or is left to the worker.
bool dispatch_command(shell::CommandCall&& call, shell::ReplyFn reply) {
  const CommandSpec* spec = find_command(call.request.command);
  if (!spec) return false;
  CommandContext context{call.window, g_app.load()};
  // The reply is called before this function returns, on the calling thread, so synchronous work
  // holds that thread up for as long as it runs.
  if (spec->staging == Staging::Sync) {
    reply(run_command(*spec, context, call.request));
    return true;
  }
  // Arguments are read on the worker too: a large body is never parsed on the main thread.
  context.window = nullptr;
  // The request and the reply are moved into the job because the caller's objects may be gone when
  // it runs. The spec pointer can be captured as it is, since kCommands lasts as long as the
  // program. The reply is called on the worker, and context carries no window there.
  shell::spawn_blocking([spec, context, request = std::move(call.request), reply = std::move(reply)] {
    reply(run_command(*spec, context, request));
  });
  return true;
}

}  // namespace tarvik::app
