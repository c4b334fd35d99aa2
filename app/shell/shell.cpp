/*
 * Runs the desktop shell on GTK and WebKitGTK and answers the requests the page makes over two
 * custom URI schemes. Builder::build starts the toolkit, moves its settings into a GtkApp,
 * registers the schemes and then creates the windows, which begin to load at once. An asset
 * request is looked up on the main loop, read on a worker and finished on the main loop. A command
 * request is checked, its body collected in chunks and dispatched to the command handler, whose
 * answer returns through PendingReply and deliver. Window lists and toolkit objects belong to the
 * main thread.
 */
#include "shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "shell/runtime.h"

namespace tarvik::shell {
namespace {

constexpr size_t kBodyChunk = 4u << 20;

// Folds ASCII letters by hand, so the result does not depend on the locale; other bytes pass
// unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The command name from the request path: leading slashes dropped, %XX decoded.
std::string command_from_path(const char* path) {
  std::string_view p = path ? path : "";
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  std::string out;
  // A % without two hex digits after it is kept as it stands, not rejected: "a%2Fb" gives "a/b" (2
  // * 16 + 15 = 47), while "a%2" and "a%zz" come out unchanged. Leading slashes were dropped
  // before decoding, so a decoded one stays.
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size() && hex_value(p[i + 1]) >= 0 && hex_value(p[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(p[i + 1]) * 16 + hex_value(p[i + 2])));
      i += 2;
    } else {
      out.push_back(p[i]);
    }
  }
  return out;
}

std::string uri_host(const char* uri) {
  // A URI that does not parse gives an empty host, like one without a host; the callers answer
  // both with 404.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return {};
  const char* host = g_uri_get_host(parsed);
  std::string out = host ? host : "";
  g_uri_unref(parsed);
  return out;
}

void free_bytes(gpointer data) { delete static_cast<Bytes*>(data); }

// A response whose body is the vector itself (no copy).
WebKitURISchemeResponse* make_response(Bytes body, int status, const std::string& content_type,
                                       const std::vector<std::pair<std::string, std::string>>& headers) {
  // The vector moves to the heap because the stream is read after this function has returned.
  // free_bytes deletes it with the last reference to the GBytes, so it must not be resized
  // meanwhile.
  auto* owned = new Bytes(std::move(body));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(), free_bytes, owned);
  gint64 length = static_cast<gint64>(g_bytes_get_size(gbytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  g_bytes_unref(gbytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(h, "Content-Type", content_type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  return response;
}

void finish(WebKitURISchemeRequest* request, Bytes body, int status, const std::string& content_type,
            const std::vector<std::pair<std::string, std::string>>& headers = {}) {
  WebKitURISchemeResponse* response = make_response(std::move(body), status, content_type, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_text(WebKitURISchemeRequest* request, int status, std::string_view text) {
  finish(request, Bytes(text.begin(), text.end()), status, "text/plain; charset=utf-8");
}

class GtkApp;

// The widget pointers are null until create_window fills them and again after on_destroy. State
// and action methods check them, so a caller that still holds a closed window gets an empty
// optional or no effect.
class GtkShellWindow final : public Window {
 public:
  GtkShellWindow(GtkApp* app, WindowConfig config) : app_(app), config_(std::move(config)) {}
  ~GtkShellWindow() override = default;

  const std::string& label() const override { return config_.label; }

  std::optional<bool> is_fullscreen() const override {
    GdkWindow* w = window_ ? gtk_widget_get_window(window_) : nullptr;
    if (!w) return std::nullopt;
    return (gdk_window_get_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  }
  void set_fullscreen(bool enabled) override {
    if (!window_) return;
    if (enabled)
      gtk_window_fullscreen(GTK_WINDOW(window_));
    else
      gtk_window_unfullscreen(GTK_WINDOW(window_));
  }
  std::optional<bool> is_maximized() const override {
    if (!window_ || !gtk_widget_get_realized(window_)) return std::nullopt;
    return gtk_window_is_maximized(GTK_WINDOW(window_)) != FALSE;
  }
  void maximize() override {
    if (window_) gtk_window_maximize(GTK_WINDOW(window_));
  }
  void unmaximize() override {
    if (window_) gtk_window_unmaximize(GTK_WINDOW(window_));
  }
  void start_dragging() override {
    if (!window_) return;
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    gint x = 0, y = 0;
    // The window manager carries out the move and needs the pointer's position in root-window
    // coordinates; 1 is the primary mouse button. Outside a GTK event the time given is
    // GDK_CURRENT_TIME.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, gtk_get_current_event_time());
  }
  void eval(const std::string& script) override {
    if (!view_) return;
    // Returns before the script has run. Without a callback, neither its result nor an exception
    // comes back.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
  GtkWidget* widget() override { return window_; }

  GtkApp* app_;
  WindowConfig config_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  // Set from an accepted drop until its data arrives, to tell that delivery from data the web view
  // asked for itself.
  bool taking_drop_ = false;
};

// State of one body read, created in on_ipc_request and deleted in on_chunk_read at the end or on
// failure. It owns a reference to the stream and carries the one on the request, which passes on
// to dispatch or deliver.
struct BodyRead {
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  std::string origin;
  CommandCall call;
  GtkApp* app;
};

// One command's way back to its request. A handler that drops every copy of its
// ReplyFn without answering still ends the request, with a failure.
struct PendingReply {
  PendingReply(GtkApp* a, WebKitURISchemeRequest* r, std::string o) : app(a), request(r), origin(std::move(o)) {}
  ~PendingReply() {
    if (!answered.load()) send(Reply::error("The command ended without an answer."));
  }
  void send(Reply reply);

  // Plain pointers: the reference taken in on_ipc_request keeps the request alive until deliver
  // drops it, and the GtkApp has to outlive the pending reply.
  GtkApp* app;
  WebKitURISchemeRequest* request;
  std::string origin;
  // Atomic because copies of one ReplyFn may be called or dropped on different threads.
  std::atomic<bool> answered{false};
};

class GtkApp final : public App {
 public:
  Window* window(const std::string& label) override {
    for (auto& w : windows_)
      if (w->label() == label) return w.get();
    return nullptr;
  }

  void exit(int code) override { request_exit(code); }

  void menu_event(const std::string& id) override {
    if (menu_handler_) menu_handler_(*this, id);
  }

  int run(RunEventHandler handler) override {
    run_handler_ = std::move(handler);
    RunEvent ready{RunEventKind::Ready};
    if (run_handler_) run_handler_(*this, ready);
    // The Ready handler may already have called exit. The loop must then be skipped, since
    // request_exit quits it just once.
    if (!quit_) gtk_main();
    RunEvent done{RunEventKind::Exit, exit_code_};
    if (run_handler_) run_handler_(*this, done);
    return exit_code_;
  }

  // App::exit and the close of the last window both come here. If the handler refuses, the exit
  // code and the loop stay as they are, even when no window is left.
  void request_exit(int code) {
    RunEvent ev{RunEventKind::ExitRequested, code};
    if (run_handler_) run_handler_(*this, ev);
    if (ev.prevent_exit) return;
    exit_code_ = code;
    // A later request can still change the code but does not quit twice. gtk_main_quit needs a
    // running loop, hence the level check: exit(3) from the Ready handler sets the flag, and run
    // answers 3 without entering gtk_main.
    if (!quit_) {
      quit_ = true;
      if (gtk_main_level() > 0) gtk_main_quit();
    }
  }

  GtkShellWindow* window_for_view(WebKitWebView* view) {
    for (auto& w : windows_)
      if (w->view_ == view) return w.get();
    return nullptr;
  }

  // --- the asset scheme ---------------------------------------------------------
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const EmbeddedAsset* asset = nullptr;
    // A wrong host and an unknown path both end as 404. The worker gets a bare pointer, so the
    // asset must stay in place until it is read.
    if (uri_host(uri) == kLocalHost) asset = self->context_.assets.resolve(webkit_uri_scheme_request_get_path(request));
    if (!asset) {
      finish_text(request, 404, "Not found");
      return;
    }
    // Keeps the request alive after this callback returns; the matching unref follows the answer
    // in the step posted to the main loop.
    g_object_ref(request);
    std::string mime(mime_type_for(asset->name()));
    spawn_blocking([request, asset, mime] {
      auto bytes = asset_bytes(*asset);
      post_to_main([request, bytes = std::move(bytes), mime]() mutable {
        if (bytes.ok())
          finish(request, std::move(bytes).value(), 200, mime);
        else
          finish_text(request, 500, "The embedded page is damaged.");
        g_object_unref(request);
      });
    });
  }

  // --- the IPC scheme -----------------------------------------------------------
  static void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkApp*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::string origin;
    CommandCall call;
    if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
      SoupMessageHeadersIter it;
      const char* name;
      const char* value;
      soup_message_headers_iter_init(&it, h);
      while (soup_message_headers_iter_next(&it, &name, &value)) {
        call.request.headers.emplace_back(name, value);
        std::string n = lower(name);
        if (n == "content-type") {
          // Cuts the value to its lower-case media type: "Application/JSON; charset=utf-8" ends at
          // index 16 as "application/json". The header list above keeps the value as sent.
          std::string v = lower(value);
          size_t semi = v.find(';');
          if (semi != std::string::npos) v.resize(semi);
          while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
          call.request.content_type = v;
        } else if (n == "origin") {
          origin = value;
        }
      }
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    // WebKit sends no CORS preflight to custom schemes today; should it ever, the
    // preflight is answered here and never runs a command.
    if (method && std::strcmp(method, "OPTIONS") == 0) {
      auto headers = cors_headers(origin);
      headers.emplace_back("Access-Control-Allow-Methods", "POST");
      headers.emplace_back("Access-Control-Allow-Headers", "*");
      finish(request, {}, 204, "text/plain", headers);
      return;
    }
    if (uri_host(uri) != kLocalHost) {
      finish_text(request, 404, "Not found");
      return;
    }
    // Commands come only from the program's own page; a page of any other origin (a
    // frame, a navigation gone astray) could otherwise run them, unable to read the reply.
    if (origin != kPageOrigin) {
      finish_text(request, 403, "Commands are accepted only from Tarvik's own page.");
      return;
    }
    call.request.command = command_from_path(webkit_uri_scheme_request_get_path(request));
    // Null when the view belongs to no open window, so handlers have to allow for that.
    call.window = self->window_for_view(webkit_uri_scheme_request_get_web_view(request));
    // From here on the request outlives this callback. Every path below must reach deliver exactly
    // once, as it drops this reference; the refusals above finish before it is taken.
    g_object_ref(request);
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
      self->dispatch(request, std::move(origin), std::move(call));
      return;
    }
    // The body is read in chunks from the loop so that a large document never blocks it.
    auto* read = new BodyRead{request, body, std::move(origin), std::move(call), self};
    read_next_chunk(read);
  }

  static void read_next_chunk(BodyRead* read) {
    Bytes& body = read->call.request.body;
    // The read writes straight into the new tail of the body. Nothing may resize the body until
    // on_chunk_read runs, as that could move the memory being written.
    size_t used = body.size();
    body.resize(used + kBodyChunk);
    g_input_stream_read_async(read->stream, body.data() + used, kBodyChunk, G_PRIORITY_DEFAULT, nullptr,
                              on_chunk_read, read);
  }

  static void on_chunk_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* read = static_cast<BodyRead*>(data);
    GError* error = nullptr;
    gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
    Bytes& body = read->call.request.body;
    if (n > 0) {
      // Cuts the part of the chunk that was not filled, since a read may be short. A 5 MiB body
      // read as 4 + 1 goes through sizes 4, 8, 5 and 9, and the last read, of 0 bytes, brings it
      // back to 5.
      body.resize(body.size() - kBodyChunk + static_cast<size_t>(n));
      read_next_chunk(read);
      return;
    }
    // End of input and failure both leave one whole unused chunk, which would otherwise reach the
    // command as 4 MiB of extra data.
    body.resize(body.size() - kBodyChunk);
    g_object_unref(read->stream);
    if (n < 0) {
      // No PendingReply exists yet and this is already the main loop, so the failure goes straight
      // to deliver. A partly read body is not dispatched.
      read->app->deliver(read->request, read->origin, Reply::error(std::string("The request could not be read: ") +
                                                     (error ? error->message : "unknown error")));
      g_clear_error(&error);
    } else {
      read->app->dispatch(read->request, std::move(read->origin), std::move(read->call));
    }
    delete read;
  }

  // Hands the call to the command handler; the request stays referenced until answered.
  void dispatch(WebKitURISchemeRequest* request, std::string origin, CommandCall call) {
    std::string command = call.request.command;
    auto pending = std::make_shared<PendingReply>(this, request, std::move(origin));
    ReplyFn reply = [pending](Reply r) { pending->send(std::move(r)); };
    // True means the handler took the command and may reply now or later. Without a handler, or on
    // false, the command counts as not found; if the handler had replied all the same, the
    // answered flag drops this second reply.
    bool taken = command_handler_ && command_handler_(std::move(call), reply);
    if (!taken) reply(Reply::error(command_not_found(command)));
  }

  static std::vector<std::pair<std::string, std::string>> cors_headers(const std::string& origin) {
    std::vector<std::pair<std::string, std::string>> h;
    // Another origin gets no allow header, so the web engine withholds the answer from its
    // scripts. The error header must be exposed by name to be readable across origins.
    if (origin == kPageOrigin) {
      h.emplace_back("Access-Control-Allow-Origin", origin);
      h.emplace_back("Access-Control-Expose-Headers", "x-tarvik-error");
    }
    h.emplace_back("Cache-Control", "no-store");
    return h;
  }

  // Last step of a dispatched command or a failed body read, on the main thread. It drops the
  // reference from on_ipc_request, so the request must not be used afterwards.
  void deliver(WebKitURISchemeRequest* request, const std::string& origin, Reply reply) {
    HttpReply http = to_http(std::move(reply));
    auto headers = cors_headers(origin);
    headers.insert(headers.end(), http.headers.begin(), http.headers.end());
    finish(request, std::move(http.body), http.status, http.content_type, headers);
    g_object_unref(request);
  }

  // --- windows ------------------------------------------------------------------
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<GtkShellWindow*>(data);
    GtkApp* self = w->app_;
    WindowEvent ev;
    ev.kind = WindowEventKind::CloseRequested;
    if (self->window_handler_) self->window_handler_(*self, *w, ev);
    // TRUE keeps the window; FALSE lets GTK destroy it, which leads to on_destroy. Without a
    // handler the window closes.
    return ev.prevent_close ? TRUE : FALSE;
  }

  static void on_destroy(GtkWidget*, gpointer data) {
    auto* w = static_cast<GtkShellWindow*>(data);
    GtkApp* self = w->app_;
    w->window_ = nullptr;
    w->view_ = nullptr;
    auto it = std::find_if(self->windows_.begin(), self->windows_.end(), [w](auto& p) { return p.get() == w; });
    if (it != self->windows_.end()) {
      self->closed_.push_back(std::move(*it));
      self->windows_.erase(it);
    }
    // Tested after the erase, so that closing the last window asks for an exit with code 0.
    if (self->windows_.empty()) self->request_exit(0);
  }

  // The window's title follows the page's; a page without one leaves the configured title.
  static void on_title_changed(WebKitWebView* view, GParamSpec*, gpointer data) {
    auto* w = static_cast<GtkShellWindow*>(data);
    if (!w->window_) return;
    const gchar* title = webkit_web_view_get_title(view);
    gtk_window_set_title(GTK_WINDOW(w->window_), title && *title ? title : w->config_.title.c_str());
  }

  // In full screen the page has the whole screen; the bar's accelerators keep working.
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* w = static_cast<GtkShellWindow*>(data);
    // The mask keeps other state changes, such as maximizing, from touching the bar.
    if (w->menu_bar_ && (event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)) {
      if (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN)
        gtk_widget_hide(w->menu_bar_);
      else
        gtk_widget_show(w->menu_bar_);
    }
    return FALSE;
  }

  // Drops of files from other programs are taken before the web view sees them (it would
  // otherwise load the file in place of the page) and handed on as a window event.
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* w = static_cast<GtkShellWindow*>(data);
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    bool has_files = false;
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
      has_files |= GDK_POINTER_TO_ATOM(t->data) == uri_list;
    if (!has_files || gtk_drag_get_source_widget(context) != nullptr) return FALSE;
    // Set before the request, because the data comes back through drag-data-received. TRUE then
    // claims the drop and keeps the web view's own handler from running.
    w->taking_drop_ = true;
    gtk_drag_get_data(widget, context, uri_list, time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
    auto* w = static_cast<GtkShellWindow*>(data);
    if (!w->taking_drop_) return;
    w->taking_drop_ = false;
    // Connected handlers run before the web view's own one for this signal, so stopping it here
    // keeps the data from the view.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    WindowEvent ev;
    ev.kind = WindowEventKind::FilesDropped;
    if (gchar** uris = gtk_selection_data_get_uris(selection)) {
      for (gchar** u = uris; *u; ++u) {
        // Also undoes the escaping, so "a%20b.pdf" becomes "a b.pdf". A URI that names no local
        // file gives null and is skipped.
        if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
          ev.paths.emplace_back(path);
          g_free(path);
        }
      }
      g_strfreev(uris);
    }
    // Ends the drop before the handler runs, so the source program need not wait for it. A drop
    // without local paths is finished too but raises no event.
    gtk_drag_finish(context, TRUE, FALSE, time);
    GtkApp* self = w->app_;
    if (self->window_handler_ && !ev.paths.empty()) self->window_handler_(*self, *w, ev);
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    // These two types carry a navigation decision, which the cast below needs; a response decision
    // is a different class and is left to WebKit.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* self = static_cast<GtkApp*>(data);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    // Plugins are asked in the order they were added, and the first refusal stops the navigation
    // without asking the rest.
    for (const auto& p : self->plugins_) {
      if (p.on_navigation && !p.on_navigation(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  Status create_window(const WindowConfig& config, WebKitWebContext* web_context, const std::string& entry_script) {
    auto owned = std::make_unique<GtkShellWindow>(this, config);
    GtkShellWindow* w = owned.get();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    w->window_ = window;
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), config.width, config.height);
    if (config.min_width > 0 || config.min_height > 0) {
      GdkGeometry geometry{};
      geometry.min_width = config.min_width;
      geometry.min_height = config.min_height;
      gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    GList* icons = nullptr;
    for (const auto& icon : context_.icons) {
      // The bytes are a copy and the pixbuf keeps its own reference to them. An icon of size 32
      // must hold 32 * 32 * 4 = 4096 bytes, in rows of 32 * 4 = 128.
      GBytes* pixels = g_bytes_new(icon.rgba.data(), icon.rgba.size());
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.size, icon.size, icon.size * 4);
      g_bytes_unref(pixels);
      icons = g_list_append(icons, pixbuf);
    }
    if (icons) {
      gtk_window_set_icon_list(GTK_WINDOW(window), icons);
      g_list_free_full(icons, g_object_unref);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // Limits the scripts to the program's own pages, so a foreign page loaded in the view does not
    // get the IPC entry.
    const gchar* allow[] = {"tarvik://localhost/*", nullptr};
    auto add_script = [&](const std::string& source) {
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    };
    add_script(entry_script);
    for (const auto& s : user_scripts_) add_script(s);

    WebKitSettings* settings = webkit_settings_new();
    if (console_to_stdout_) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
    // The context and the content manager can be set only at construction. The view takes its own
    // references, so the local ones are dropped next.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_unref(content);
    w->view_ = WEBKIT_WEB_VIEW(view);
    // The data pointer must match the cast in the handler: on_decide_policy takes the GtkApp, the
    // others the GtkShellWindow.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "notify::title", G_CALLBACK(on_title_changed), w);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), w);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), w);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window), box);
    if (menu_) {
      // The builder can use the window's widget, but App::window does not find the window yet. On
      // failure it is destroyed before on_destroy is connected, so this does not count as closing
      // the last window.
      auto bar = menu_(*this, *w);
      if (!bar.ok()) {
        gtk_widget_destroy(window);
        return std::move(bar).failure();
      }
      if (*bar) {
        w->menu_bar_ = *bar;
        gtk_box_pack_start(GTK_BOX(box), *bar, FALSE, FALSE, 0);
        g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), w);
      }
    }
    gtk_box_pack_start(GTK_BOX(box), view, TRUE, TRUE, 0);

    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), w);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), w);

    // The entry page is loaded as the bare root: "index.html" becomes "/", while "help.html"
    // becomes "/help.html".
    std::string page = config.page == "index.html" ? std::string() : config.page;
    std::string uri = std::string(kAssetScheme) + "://" + std::string(kLocalHost) + "/" + page;
    webkit_web_view_load_uri(w->view_, uri.c_str());
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(view);
    windows_.push_back(std::move(owned));
    return {};
  }

  Context context_;
  std::vector<Plugin> plugins_;
  MenuBuilder menu_;
  MenuEventHandler menu_handler_;
  WindowEventHandler window_handler_;
  CommandHandler command_handler_;
  RunEventHandler run_handler_;
  std::vector<std::string> user_scripts_;
  bool console_to_stdout_ = false;
  // Open windows in order of creation, held by pointer so that growth leaves the addresses given
  // to signal handlers valid.
  std::vector<std::unique_ptr<GtkShellWindow>> windows_;
  std::vector<std::unique_ptr<GtkShellWindow>> closed_;  // kept: late callbacks may still name them
  int exit_code_ = 0;
  bool quit_ = false;
};

void PendingReply::send(Reply reply) {
  // The first answer wins, even when two threads race; later ones are dropped.
  if (answered.exchange(true)) return;
  // Captures copies of the fields and not this, because the destructor also calls send and the
  // object is gone when the lambda runs.
  post_to_main([app = app, request = request, origin = origin, reply = std::move(reply)]() mutable {
    app->deliver(request, origin, std::move(reply));
  });
}

std::string data_dir_for(const std::string& identifier, const char* base) {
  gchar* p = g_build_filename(base, identifier.c_str(), nullptr);
  std::string out = p;
  g_free(p);
  return out;
}

}  // namespace

// plugin and user_script add to a list; the other setters replace the value given before.
Builder& Builder::plugin(Plugin p) {
  plugins_.push_back(std::move(p));
  return *this;
}
Builder& Builder::menu(MenuBuilder m) {
  menu_ = std::move(m);
  return *this;
}
Builder& Builder::on_menu_event(MenuEventHandler h) {
  menu_handler_ = std::move(h);
  return *this;
}
Builder& Builder::on_window_event(WindowEventHandler h) {
  window_handler_ = std::move(h);
  return *this;
}
Builder& Builder::invoke_handler(CommandHandler h) {
  command_handler_ = std::move(h);
  return *this;
}
Builder& Builder::user_script(std::string source) {
  user_scripts_.push_back(std::move(source));
  return *this;
}
Builder& Builder::console_to_stdout(bool on) {
  console_to_stdout_ = on;
  return *this;
}

Result<std::unique_ptr<App>> Builder::build(Context context) {
  // Reports a missing display as FALSE, where gtk_init would end the process, so the caller gets a
  // failure.
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return fail(std::string("cannot open display: ") + (display ? display : ""));
  }
  // gtk_init takes the whole locale from the environment; numbers in PDFs and JSON are
  // always written with a point, so number reading and formatting stay in the C locale.
  setlocale(LC_NUMERIC, "C");
  auto app = std::make_unique<GtkApp>();
  app->context_ = std::move(context);
  // The settings are moved out, not copied, so a Builder serves for one build.
  app->plugins_ = std::move(plugins_);
  app->menu_ = std::move(menu_);
  app->menu_handler_ = std::move(menu_handler_);
  app->window_handler_ = std::move(window_handler_);
  app->command_handler_ = std::move(command_handler_);
  app->user_scripts_ = std::move(user_scripts_);
  app->console_to_stdout_ = console_to_stdout_;

  const std::string& id = app->context_.config.identifier;
  std::string data_dir = data_dir_for(id, g_get_user_data_dir());
  std::string cache_dir = data_dir_for(id, g_get_user_cache_dir());
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Must come before the windows, whose pages load through these schemes. The callbacks keep the
  // address of the GtkApp, which does not change when ownership passes to the caller. The
  // temporary string supplies the terminating null.
  webkit_web_context_register_uri_scheme(web_context, std::string(kAssetScheme).c_str(), GtkApp::on_asset_request,
                                         app.get(), nullptr);
  webkit_web_context_register_uri_scheme(web_context, std::string(kIpcScheme).c_str(), GtkApp::on_ipc_request,
                                         app.get(), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Page and IPC channel have different schemes, so a command call is cross-origin. CORS
  // registration makes the headers from cors_headers count, and the secure mark avoids
  // mixed-content blocking.
  for (std::string_view scheme : {kAssetScheme, kIpcScheme}) {
    std::string s(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, s.c_str());
  }

  std::string entry(ipc_entry_script());
  for (const auto& wc : app->context_.config.windows) {
    Status made = app->create_window(wc, web_context, entry);
    if (!made.ok()) return std::move(made).failure();
  }
  // The views hold the context from here on.
  g_object_unref(web_context);
  return std::unique_ptr<App>(std::move(app));
}

}  // namespace tarvik::shell
