#pragma once
// Opening an address in the user's browser or mail program, and showing a file in the file
// manager. Under test hooks both are only recorded.

#include <functional>
#include <optional>
#include <string>

namespace shell {

// `done` receives nullopt on success or the error text; it may run on another thread.
using OpenerDone = std::function<void(std::optional<std::string> error)>;

// Launches the default handler of `url` on the main thread (GIO).
void open_url_with_system(const std::string& url, OpenerDone done);

// Shows `path` selected in the file manager (org.freedesktop.FileManager1.ShowItems), else opens
// its folder. The path must exist.
void reveal_item_with_system(const std::string& path, OpenerDone done);

}  // namespace shell
