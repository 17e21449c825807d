#include "shell/window_gtk.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cctype>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "shell/json.h"

namespace shell {
namespace {

// Owns one GObject reference.
template <class T>
struct GObjectRef {
  T* ptr = nullptr;
  explicit GObjectRef(T* p = nullptr) : ptr(p) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (ptr) g_object_unref(ptr);
  }
};

struct GCharsFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GChars = std::unique_ptr<gchar, GCharsFree>;

// The page side of one channel call, as the front end's bridge makes it: hello with the token the
// user script left, then host_os. It starts once the page has drawn two frames.
constexpr const char* kProbeScript = R"JS(
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
const boot = window.__VARNOOK_BOOT__;
if (!boot || !boot.token) return "no token";
return await new Promise((resolve) => {
  const ws = new WebSocket(`ws://${location.host}/__ipc`);
  ws.onopen = () => {
    ws.send(JSON.stringify({t: "hello", token: boot.token}));
    ws.send(JSON.stringify({t: "call", id: 1, cmd: "host_os", args: {}}));
  };
  ws.onmessage = (e) => {
    const m = JSON.parse(e.data);
    if (m.t !== "res" || m.id !== 1) return;
    resolve(m.ok ? String(m.v) : "error: " + m.e);
    ws.close();
  };
  ws.onerror = () => resolve("channel error");
  ws.onclose = (e) => resolve("channel closed " + e.code);
});
)JS";

bool is_link_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::string lower_scheme(const char* uri) {
  GChars scheme(g_uri_parse_scheme(uri));
  std::string s = scheme ? scheme.get() : "";
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// "*.mp4" as a case-insensitive GTK pattern: "*.[mM][pP]4".
std::string case_insensitive_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    unsigned char u = static_cast<unsigned char>(c);
    if (std::isalpha(u))
      pattern += fmt::format("[{}{}]", static_cast<char>(std::tolower(u)), static_cast<char>(std::toupper(u)));
    else if (c == '*' || c == '?' || c == '[' || c == ']') pattern += fmt::format("[{}]", c);
    else pattern += c;
  }
  return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<DialogFilter>& filters) {
  for (const DialogFilter& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const std::string& ext : f.extensions)
      gtk_file_filter_add_pattern(filter, case_insensitive_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser) {
  std::vector<std::string> paths;
  GSList* names = gtk_file_chooser_get_filenames(chooser);
  for (GSList* n = names; n; n = n->next) {
    paths.emplace_back(static_cast<const char*>(n->data));
    g_free(n->data);
  }
  g_slist_free(names);
  return paths;
}

// Runs `fn` on the main thread (at once when already there).
void on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

class GtkWindowHost final : public WindowHost {
 public:
  explicit GtkWindowHost(GtkWindowOptions options) : options_(std::move(options)) {}

  void create_main(const std::string& url, const std::string& title, int width, int height) override {
    origin_ = url;
    while (!origin_.empty() && origin_.back() == '/') origin_.pop_back();
    {
      std::lock_guard lock(mu_);
      title_ = title;
      size_ = {width, height};
    }

    GObjectRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
    add_token_script(content.ptr);

    GObjectRef<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_javascript_can_open_windows_automatically(settings.ptr, FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.ptr, FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.ptr, FALSE);
    webkit_settings_set_enable_media(settings.ptr, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings.ptr, FALSE);
#ifndef NDEBUG
    webkit_settings_set_enable_developer_extras(settings.ptr, TRUE);
#endif
    // Without this WebKit refuses unmuted autoplay (NotAllowedError) in the lesson player.
    GObjectRef<WebKitWebsitePolicies> policies(
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, title.c_str());
    gtk_window_set_default_size(window_, width, height);
    set_icon();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content.ptr, "settings",
                                         settings.ptr, "website-policies", policies.ptr, nullptr));
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(view_, "size-allocate", G_CALLBACK(on_size_allocate), this);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission_request), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
    // WebKit's class handlers of these signals run after ours: returning TRUE keeps an external
    // file drag from WebKit, which would otherwise navigate the page to the file: address.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data_received), this);

    webkit_web_view_load_uri(view_, url.c_str());
    gtk_widget_show_all(GTK_WIDGET(window_));
  }

  void open_dialog(const OpenDialogOptions& options, OpenDone done) override {
    on_main([this, options, done = std::move(done)]() mutable {
      GtkFileChooserAction action =
          options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title ? options.title->c_str() : nullptr,
                                                                 window_, action, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_local_only(chooser, TRUE);
      gtk_file_chooser_set_select_multiple(chooser, options.multiple);
      add_filters(chooser, options.filters);
      if (options.default_path) {
        if (g_file_test(options.default_path->c_str(), G_FILE_TEST_IS_DIR))
          gtk_file_chooser_set_current_folder(chooser, options.default_path->c_str());
        else gtk_file_chooser_set_filename(chooser, options.default_path->c_str());
      }
      run_dialog(dialog, [done = std::move(done)](GtkFileChooser* chosen) {
        if (!chosen) return done(std::nullopt);
        done(chosen_paths(chosen));
      });
    });
  }

  void save_dialog(const SaveDialogOptions& options, SaveDone done) override {
    on_main([this, options, done = std::move(done)]() mutable {
      GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
          options.title ? options.title->c_str() : nullptr, window_, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      gtk_file_chooser_set_local_only(chooser, TRUE);
      gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
      add_filters(chooser, options.filters);
      if (options.default_path && !options.default_path->empty()) {
        GChars base(g_path_get_basename(options.default_path->c_str()));
        GChars folder(g_path_get_dirname(options.default_path->c_str()));
        if (std::string_view(folder.get()) != ".") gtk_file_chooser_set_current_folder(chooser, folder.get());
        gtk_file_chooser_set_current_name(chooser, base.get());
      }
      run_dialog(dialog, [done = std::move(done)](GtkFileChooser* chosen) {
        if (!chosen) return done(std::nullopt);
        std::vector<std::string> paths = chosen_paths(chosen);
        if (paths.empty()) return done(std::nullopt);
        done(paths.front());
      });
    });
  }

  void present(const std::string& startup_id) override {
    on_main([this, startup_id] {
      if (!window_) return;
      // The launch id carries the time of the learner's click, which lets the desktop give the
      // window the focus rather than only mark it; it also ends the launcher's busy cursor.
      if (!startup_id.empty()) gtk_window_set_startup_id(window_, startup_id.c_str());
      gtk_window_present(window_);
    });
  }

  std::string title() const override {
    std::lock_guard lock(mu_);
    return title_;
  }

  WindowSize inner_size() const override {
    std::lock_guard lock(mu_);
    return size_;
  }

 private:
  // The token goes to the top frame of our origin only, before any page script runs. The
  // script checks the origin itself as well, and never sets the token on an /asset/ document.
  void add_token_script(WebKitUserContentManager* content) {
    std::string source = fmt::format(
        "(function () {{\n"
        "  if (window.location.origin !== \"{0}\" || window.location.pathname.startsWith(\"/asset/\")) return;\n"
        "  Object.defineProperty(window, \"__VARNOOK_BOOT__\", {{value: Object.freeze({{token: \"{1}\", assetToken: "
        "\"{2}\"}})}});\n"
        "}})();\n",
        origin_, options_.token, options_.asset_token);
    // WebKit's URL patterns match the host without the port, so the port is checked in the
    // script itself.
    std::string allow = "http://localhost/*";
    std::string block = "http://localhost/asset/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    const char* block_list[] = {block.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, block_list);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  void set_icon() {
    constexpr int kSide = 32;
    if (options_.icon_rgba.size() != kSide * kSide * 4) return;
    GObjectRef<GdkPixbuf> icon(gdk_pixbuf_new_from_data(options_.icon_rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kSide,
                                                        kSide, kSide * 4, nullptr, nullptr));
    gtk_window_set_icon(window_, icon.ptr);  // keeps its own reference; the bytes live in options_
  }

  bool is_our_origin(const char* uri) const {
    std::string_view u = uri ? uri : "";
    return u == origin_ ||
           (u.size() > origin_.size() && u.substr(0, origin_.size()) == origin_ && u[origin_.size()] == '/');
  }

  void send_to_opener(const char* uri) {
    if (!options_.open_external) return;
    std::string url = uri;
    // Leave the signal handler before a launch that may take a while.
    on_main([this, url] { options_.open_external(url); });
  }

  void emit(std::string_view event, const Json& payload) {
    if (options_.on_event) options_.on_event(event, payload);
  }

  void run_dialog(GtkFileChooserNative* dialog, std::function<void(GtkFileChooser*)> finish) {
    auto* heap = new std::function<void(GtkFileChooser*)>(std::move(finish));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
                       auto* fn = static_cast<std::function<void(GtkFileChooser*)>*>(data);
                       (*fn)(response == GTK_RESPONSE_ACCEPT ? GTK_FILE_CHOOSER(d) : nullptr);
                       delete fn;
                       g_object_unref(d);
                     }),
                     heap);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  // Closing while a job or a download runs stops it, and it starts from the beginning when run again,
  // so the window asks first. The question is the window's own, not the page's: a page that hangs
  // can never keep the window open.
  void ask_before_closing(const CloseQuestion& question) {
    GtkWidget* dialog =
        gtk_message_dialog_new(window_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", question.heading.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", question.detail.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Keep working", GTK_RESPONSE_CANCEL, "_Close", GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    gtk_window_set_title(GTK_WINDOW(dialog), "Varnook");
    question_ = dialog;
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer self) {
                       auto* host = static_cast<GtkWindowHost*>(self);
                       host->question_ = nullptr;
                       gtk_widget_destroy(GTK_WIDGET(d));
                       if (response == GTK_RESPONSE_ACCEPT && host->window_)
                         gtk_widget_destroy(GTK_WIDGET(host->window_));
                     }),
                     this);
    gtk_widget_show_all(dialog);
  }

  // --- window and view signals

  // TRUE keeps the window open.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (host->question_) {
      gtk_window_present(GTK_WINDOW(host->question_));
      return TRUE;
    }
    if (!host->options_.close_question) return FALSE;
    std::optional<CloseQuestion> question = host->options_.close_question();
    if (!question) return FALSE;
    host->ask_before_closing(*question);
    return TRUE;
  }

  static void on_destroy(GtkWidget*, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    host->question_ = nullptr;  // destroyed with its parent
    host->window_ = nullptr;
    host->view_ = nullptr;
    if (host->options_.on_closed) host->options_.on_closed();
  }

  static void on_size_allocate(GtkWidget*, GdkRectangle* area, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    std::lock_guard lock(host->mu_);
    host->size_ = {area->width, area->height};
  }

  // Navigation of the main frame stays on our origin. Sub-frames (the video embed) follow the
  // page's content-security policy. WebKit's navigation decisions do not say which frame they
  // are for, so the main frame is held at its response, which does; mailto and tel have no
  // response and go to the opener from any frame.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response) || host->is_our_origin(uri))
        return FALSE;
      if (is_link_scheme(lower_scheme(uri))) host->send_to_opener(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (host->is_our_origin(uri)) return FALSE;
    std::string scheme = lower_scheme(uri);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || scheme == "mailto" || scheme == "tel") {
      if (is_link_scheme(scheme)) host->send_to_opener(uri);
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (scheme == "http" || scheme == "https" || std::string_view(uri) == "about:blank" ||
        std::string_view(uri) == "about:srcdoc")
      return FALSE;                           // a sub-frame may load it; the main frame is stopped at the response
    webkit_policy_decision_ignore(decision);  // file:, data: and the like never navigate
    return TRUE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  static gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded the memory limit"
                                                                           : "terminated";
    fmt::print(stderr, "[tavesh] web process ended: {}\n", why);
    webkit_web_view_reload(view);
  }

  // A stopped navigation away from our origin must not replace the front end with an error page.
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError*, gpointer self) {
    return !static_cast<GtkWindowHost*>(self)->is_our_origin(uri);
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (event != WEBKIT_LOAD_FINISHED || !host->options_.probe_channel) return;
    if (!host->is_our_origin(webkit_web_view_get_uri(view))) return;
    webkit_web_view_call_async_javascript_function(
        view, kProbeScript, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (!value) {
            fmt::print(stderr, "[tavesh] window probe: host_os -> script error: {}\n", error ? error->message : "");
            if (error) g_error_free(error);
            return;
          }
          GChars text(jsc_value_to_string(value));
          fmt::print(stderr, "[tavesh] window probe: host_os -> {}\n", text.get());
          g_object_unref(value);
        },
        nullptr);
  }

  // --- file drops: external drags carrying "text/uri-list"; drags inside the page stay WebKit's

  static bool is_external_file_drag(GdkDragContext* context) {
    if (gtk_drag_get_source_widget(context)) return false;
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
      if (GDK_POINTER_TO_ATOM(t->data) == uri_list) return true;
    return false;
  }

  Json position_json(GtkWidget* widget) const {
    int scale = gtk_widget_get_scale_factor(widget);
    return Json{{"x", drag_x_ * scale}, {"y", drag_y_ * scale}};
  }

  void cancel_pending_leave() {
    if (leave_source_) g_source_remove(leave_source_);
    leave_source_ = 0;
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                                 gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (!is_external_file_drag(context)) return FALSE;
    host->cancel_pending_leave();
    host->drag_x_ = x;
    host->drag_y_ = y;
    if (!host->dragging_) {
      host->dragging_ = true;
      host->dropping_ = false;
      host->enter_pending_ = true;
      ++host->requests_;
      gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    }
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    return TRUE;
  }

  // GTK sends drag-leave just before drag-drop too, so the leave waits for the next idle turn
  // and a drop that follows at once cancels it.
  static void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (!host->dragging_ || host->leave_source_) return;
    host->leave_source_ = g_idle_add(
        [](gpointer data) -> gboolean {
          auto* h = static_cast<GtkWindowHost*>(data);
          h->leave_source_ = 0;
          h->dragging_ = false;
          h->enter_pending_ = false;
          h->emit("window:drag-leave", nullptr);
          return G_SOURCE_REMOVE;
        },
        host);
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    if (!is_external_file_drag(context)) return FALSE;
    host->cancel_pending_leave();
    host->dragging_ = true;
    host->dropping_ = true;
    host->drag_x_ = x;
    host->drag_y_ = y;
    ++host->requests_;
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                    guint, guint time, gpointer self) {
    auto* host = static_cast<GtkWindowHost*>(self);
    // Only answers to our own requests; WebKit's own (drags inside the page) pass on to it.
    if (host->requests_ == 0 || !is_external_file_drag(context)) return;
    --host->requests_;
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    Json paths = Json::array();
    if (gchar** uris = gtk_selection_data_get_uris(data)) {
      for (gchar** u = uris; *u; ++u) {
        GChars path(g_filename_from_uri(*u, nullptr, nullptr));  // local files only
        if (path) paths.push_back(path.get());
      }
      g_strfreev(uris);
    }
    Json payload{{"paths", std::move(paths)}, {"position", host->position_json(widget)}};
    // Answers come in request order: the enter request's first, then the drop's.
    if (host->enter_pending_) {
      host->enter_pending_ = false;
      if (host->dragging_) host->emit("window:drag-enter", payload);
      return;  // a drop made meanwhile has its own answer coming
    }
    if (host->dropping_) {
      host->dragging_ = false;
      host->dropping_ = false;
      gtk_drag_finish(context, TRUE, FALSE, time);
      host->emit("window:drag-drop", payload);
    }
  }

  GtkWindowOptions options_;
  std::string origin_;  // "http://localhost:<port>"
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* question_ = nullptr;  // the question asked before closing, while it shows

  // Drag state; main thread only.
  bool dragging_ = false;
  bool dropping_ = false;
  bool enter_pending_ = false;  // the paths for "window:drag-enter" are on their way
  int requests_ = 0;            // our data requests not answered yet
  int drag_x_ = 0;
  int drag_y_ = 0;
  guint leave_source_ = 0;

  mutable std::mutex mu_;  // title_ and size_ are read from the command thread
  std::string title_;
  WindowSize size_;
};

bool init_gtk(int& argc, char**& argv) {
  // Without it, GTK titles the file choosers and other dialogs with the program's file name.
  g_set_application_name("Varnook");
  return gtk_init_check(&argc, &argv);
}

std::unique_ptr<WindowHost> make_host(GtkWindowOptions options) {
  return std::make_unique<GtkWindowHost>(std::move(options));
}

void show_start_failure(const char* text) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "Varnook cannot start");
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text);
  // The learner may need the file's path elsewhere: the text can be selected and copied.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* l = labels; l; l = l->next)
    if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
  g_list_free(labels);
  gtk_window_set_title(GTK_WINDOW(dialog), "Varnook");
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace
}  // namespace shell

// The module's one exported symbol (the build hides the rest); kWindowModuleEntry names it.
extern "C" __attribute__((visibility("default"))) const shell::WindowModule* varnook_window_module_v4() {
  static const shell::WindowModule module{shell::init_gtk, shell::make_host, shell::show_start_failure};
  return &module;
}
