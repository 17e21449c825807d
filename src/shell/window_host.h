#pragma once
// The window "main" as the shell's facilities see it. Two implementations: the GTK/WebKitGTK
// window, and none at all in headless mode (the facilities then answer the window queries
// themselves and refuse the file dialogs, or take scripted answers under test hooks).
//
// Threads: the facilities call these methods from the command thread. An implementation does its
// GTK work on the main thread (g_main_context_invoke) and calls `done` exactly once, from any
// thread; the command thread never waits for a dialog. title() and inner_size() must be cheap
// and safe from any thread (keep a copy under a mutex).
//
// No GTK or JSON type appears here, so the facilities and their tests build without GTK.

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// One filter of a file dialog: a name ("Video") and extensions without the dot ("mp4").
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// plugin:dialog|open. Extensions match case-insensitively ("*.[mM][pP]4"); only local files.
struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;  // a folder to start in, or a file to preselect
  std::optional<std::string> title;
};

// plugin:dialog|save. The proposed name is the base name of `default_path`, the starting folder
// its folder when it has one; the dialog asks before overwriting.
struct SaveDialogOptions {
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
  std::optional<std::string> title;
};

struct WindowSize {
  int width = 0;
  int height = 0;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;

  // Opens the window "main" on `url`, titled `title`, inner size width x height (logical
  // pixels). Called once, on the main thread, by the set-up hook. Throws shell::Error with the
  // text the process stops with when the window cannot be made.
  virtual void create_main(const std::string& url, const std::string& title, int width, int height) = 0;

  // Shows the open dialog transient for "main". `done` receives nullopt when cancelled, else
  // the chosen paths (one unless options.multiple).
  using OpenDone = std::function<void(std::optional<std::vector<std::string>>)>;
  virtual void open_dialog(const OpenDialogOptions& options, OpenDone done) = 0;

  // Shows the save dialog; `done` receives nullopt when cancelled, else the chosen path.
  using SaveDone = std::function<void(std::optional<std::string>)>;
  virtual void save_dialog(const SaveDialogOptions& options, SaveDone done) = 0;

  // Brings the window "main" to the front, as the desktop allows; `startup_id` is the launch id a
  // later start of the app was given (empty when none), which lets the desktop give it the focus.
  virtual void present(const std::string& startup_id) = 0;

  // The window's current title and inner size.
  virtual std::string title() const = 0;
  virtual WindowSize inner_size() const = 0;
};

}  // namespace shell
