#pragma once
// What a process leaves behind when it is killed half-way, and the sweep that removes it at the
// next start. Only our own leftovers are touched: names we create, in folders we own, and only
// when the process that made them is no longer running.
//
//   shell::sweep_leftovers(paths, work_folders);         // at start, before any save
//   fs::path wav = shell::private_temp_dir() / "a.wav";  // "<tmp>/varnook-<tag>-XXXXXX", mode 0700
//   shell::remove_private_temp_dir();                    // at a normal quit
//
// A process tag is "<pid>-<start time>" (the start time in clock ticks since boot, field 22 of
// /proc/<pid>/stat): a pid alone may be reused by a stranger, the pair never is.
//
// Every function may run on any thread; none throws except private_temp_dir.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"

namespace shell {

// This process's tag.
const std::string& process_tag();
// True while the process that `tag` names still runs; false for a malformed tag.
bool process_tag_alive(std::string_view tag);

// "<stem><process tag>-<8 hex>", a different name at every call: a side file named so is one
// writer's alone, and the sweep removes it once that process no longer runs.
std::string tagged_side_name(std::string_view stem);

// The hidden side file of a file written into a folder the user chose:
// ".<name>.varnook-<process tag>-<8 hex>". A library that builds the file may add a temporary file
// of its own, "<side file>.<6 letters or digits>"; sweep_dead_side_files knows both.
std::string user_folder_side_name(std::string_view name);
// Removes, in a folder the user chose, the side files above (and the library's temporary files
// beside them) whose writer no longer runs: only regular files of this user with exactly that
// form of name, never another file of the folder.
void sweep_dead_side_files(const std::filesystem::path& folder);

// The process's private temporary folder, made on first use; throws Error when it cannot be made.
const std::filesystem::path& private_temp_dir();
// Removes the private temporary folder and everything in it, if it was made.
void remove_private_temp_dir();

// Removes the private temporary folders and TempFolders of processes no longer running (in the
// system's temporary folder, in the data folder and in each of `work_folders`, where subsystems
// make TempFolders of their own), blob side files of writers no longer running
// (".tmp-<64 hex>-<process tag>-<8 hex>" in "sync-files"), and side files of saves killed
// half-way ("settings.json.tmp-<16 hex>", "prefs.json.tmp-<16 hex>" in the data folder,
// "<image>.tmp-<16 hex>" in the books' image folders, untagged blob side files
// ".tmp-<64 hex>-<8 hex>") that are older than a minute, so a save of a second instance still
// running is never cut off. It also removes the ".part" side files of downloads into the data
// folder (speech and local models, "<archive>.tmp.part" of the dictionary archives) and the
// archives left by an unpacking killed half-way ("<name>.zip.tmp", "<name>.gz.tmp" among the
// dictionaries): call it while this process holds the profile (shell/single_instance.h) and before
// any download starts.
// Failures are logged.
void sweep_leftovers(const Paths& paths, const std::vector<std::filesystem::path>& work_folders = {});

}  // namespace shell
