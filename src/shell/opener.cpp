/*
 * Hands addresses and files to the desktop through GIO. Both public functions wrap their request
 * in a heap-allocated Job and pass it to the default GLib main context, where run_on_main does the
 * blocking work and reports through `done`. A reveal asks the file manager over D-Bus first and
 * falls back to launching the parent folder.
 */
#include "shell/opener.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include <gio/gio.h>

#include "shell/os_error.h"

namespace shell {
namespace {

struct Job {
  std::string target;
  OpenerDone done;
  bool reveal = false;
};

std::optional<std::string> launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error && error->message ? error->message : "failed to open";
  if (error) g_error_free(error);
  return text;
}

std::string file_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// The file manager's D-Bus interface selects the file; without one the folder is opened.
std::optional<std::string> reveal(const std::string& path) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus) {
    const gchar* uris[] = {nullptr, nullptr};
    std::string uri = file_uri(path);
    uris[0] = uri.c_str();
    // Waits up to 5000 ms and blocks the main context meanwhile. A null reply, whether from a
    // timeout or an absent service, falls through to opening the folder.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (reply) {
      g_variant_unref(reply);
      return std::nullopt;
    }
  }
  return launch(file_uri(std::filesystem::path(path).parent_path().string()));
}

gboolean run_on_main(gpointer data) {
  // Takes ownership back from the raw pointer, so the Job is freed once `done` has returned.
  std::unique_ptr<Job> job(static_cast<Job*>(data));
  job->done(job->reveal ? reveal(job->target) : launch(job->target));
  return G_SOURCE_REMOVE;
}

}  // namespace

void open_url_with_system(const std::string& url, OpenerDone done) {
  g_main_context_invoke(nullptr, run_on_main, new Job{url, std::move(done), false});
}

void reveal_item_with_system(const std::string& path, OpenerDone done) {
  struct stat st {};
  // Checked on the calling thread, so for a missing path `done` runs before this function returns.
  if (::stat(path.c_str(), &st) != 0) {
    done(os_error_text(errno));
    return;
  }
  g_main_context_invoke(nullptr, run_on_main, new Job{path, std::move(done), true});
}

}  // namespace shell
