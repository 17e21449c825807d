#pragma once
// Restarting the process (after an update): the executable resolved at start-up, not the one
// /proc/self/exe names at restart time, which after an update swap is the old copy.

#include <functional>
#include <string>
#include <vector>

namespace shell {

// Work to finish before the process ends or restarts (stop children, ...), run in the order
// added, after which every JSON store is flushed, every child's process group ended and the
// private temporary folder removed. Any thread may add one.
void on_shutdown(std::function<void()> hook);
void run_shutdown_hooks();

// Call first thing in main.
void remember_start_command(int argc, char** argv);

// Call first thing in main, before any thread starts: a write to a socket or pipe whose reader
// has gone (a video the page stopped, a child that exited) fails with EPIPE where it happens
// instead of ending the whole app. Children get the default back (ChildProcesses).
void ignore_broken_pipes();
// The same for the calling thread only, for threads that write to sockets in a process whose
// main may not have called the above (the servers' I/O threads, run by tests and tools too).
void ignore_broken_pipes_on_this_thread();

// Call first thing in main, before any thread starts: the allocator keeps a few megabytes of
// freed memory at the top of each heap instead of handing it back to the kernel at once.
void keep_heap_headroom();
// Gives the heap's free pages back to the system, in every arena: for after a large answer went
// out or a page closed, whose memory the allocator would otherwise keep for good. Takes a few
// milliseconds on a large heap; while one runs, another call returns at once. Any thread.
void release_free_memory();
// The same with an explicit executable (tests).
void remember_start_command(std::string executable, std::vector<std::string> argv);

// Runs the shutdown hooks and replaces the process with a fresh start of the same command line.
// Returns only when exec fails.
void restart_process();

}  // namespace shell
