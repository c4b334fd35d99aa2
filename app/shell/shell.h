// Our desktop shell over GTK 3 and WebKitGTK 4.1: windows with a web view, the page
// served from embedded assets over tarvik://localhost, the IPC channel over
// ipc://localhost, run and window events, script evaluation in the page.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "shell/assets.h"
#include "shell/ipc.h"

typedef struct _GtkWidget GtkWidget;

namespace tarvik::shell {

struct WindowConfig {
  std::string label;
  std::string title;
  std::string page;  // asset path loaded in the window, "index.html"
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
};

// An RGBA image, rows top to bottom, 4 bytes a pixel.
struct Icon {
  int size = 0;
  std::vector<uint8_t> rgba;
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
};

// Everything the shell needs that can be made before the toolkit starts.
struct Context {
  Config config;
  AssetTable assets{std::span<const EmbeddedAsset>()};
  std::vector<Icon> icons;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  // Nothing when the state cannot be read.
  virtual std::optional<bool> is_fullscreen() const = 0;
  virtual void set_fullscreen(bool enabled) = 0;
  virtual std::optional<bool> is_maximized() const = 0;
  virtual void maximize() = 0;
  virtual void unmaximize() = 0;
  // An interactive move of the window with the pointer.
  virtual void start_dragging() = 0;
  // Evaluates script in the page's main frame; failures are ignored.
  virtual void eval(const std::string& script) = 0;
  // The toolkit's top-level widget, for the layers that add to it (the menu bar).
  virtual GtkWidget* widget() = 0;
};

enum class RunEventKind { Ready, ExitRequested, Exit };
struct RunEvent {
  RunEventKind kind;
  int exit_code = 0;
  // For ExitRequested: set to keep the loop running.
  bool prevent_exit = false;
};

// Files dropped on a window reach the native side as an event, never the page.
enum class WindowEventKind { CloseRequested, FilesDropped };
struct WindowEvent {
  WindowEventKind kind = WindowEventKind::CloseRequested;
  // For CloseRequested: set to keep the window open.
  bool prevent_close = false;
  // For FilesDropped: the local paths, in the order of the drop.
  std::vector<std::string> paths;
};

class App;

// A plug-in hooks into the web views; its navigation hook answers whether a
// navigation of the page may go ahead.
struct Plugin {
  std::string name;
  std::function<bool(const std::string& uri)> on_navigation;
};

// Builds the window's menu bar (nothing for none); a failure fails the application's build.
using MenuBuilder = std::function<Result<GtkWidget*>(App&, Window&)>;
using MenuEventHandler = std::function<void(App&, const std::string& id)>;
using WindowEventHandler = std::function<void(App&, Window&, WindowEvent&)>;
using RunEventHandler = std::function<void(App&, RunEvent&)>;

class App {
 public:
  virtual ~App() = default;
  virtual Window* window(const std::string& label) = 0;
  // Asks the loop to end with the code; the request goes through the run-event handler.
  virtual void exit(int code) = 0;
  // Hands a menu item's id to the menu-event handler.
  virtual void menu_event(const std::string& id) = 0;
  // Runs the toolkit's loop until it ends; answers the exit code.
  virtual int run(RunEventHandler handler) = 0;
};

class Builder {
 public:
  Builder& plugin(Plugin p);
  Builder& menu(MenuBuilder m);
  Builder& on_menu_event(MenuEventHandler h);
  Builder& on_window_event(WindowEventHandler h);
  Builder& invoke_handler(CommandHandler h);
  // A script injected at document start into the page's main frame (after the IPC entry).
  Builder& user_script(std::string source);
  // Page console messages go to standard output (for tests).
  Builder& console_to_stdout(bool on);
  // Starts the toolkit and creates the windows; fails with the toolkit's reason.
  Result<std::unique_ptr<App>> build(Context context);

 private:
  std::vector<Plugin> plugins_;
  MenuBuilder menu_;
  MenuEventHandler menu_handler_;
  WindowEventHandler window_handler_;
  CommandHandler command_handler_;
  std::vector<std::string> user_scripts_;
  bool console_to_stdout_ = false;
};

}  // namespace tarvik::shell
