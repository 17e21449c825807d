#pragma once
// translation: lists of texts translated in batches through the hosted language-model service or
// the local model server; the local models on disk and the server process; the hosted models'
// prices; the translation of a book's chapter.
//
//   translation::TranslateRequest request{.texts = texts, .target = "de", .model = "qwen2.5-7b-instruct-q4_k_m",
//                                         .provider = "local", .event = "translation-progress", .job_id = "job-1"};
//   std::vector<std::string> out = translation::translate_texts(paths, events, cancels, request);
//
//   translation::LlamaState server(paths);                         // owns the local server process
//   translation::start_local_llm_for_model(server, paths, events, "qwen2.5-7b-instruct-q4_k_m");
//   // ... "local-llm-ready" arrives once it listens; get_local_llm_status answers "ready"
//   translation::stop_local_llm(server, paths);
//
// Threads: every function may run on any runtime worker and blocks it until done (requests,
// back-off and token-window waits, the server's stop); translate_texts runs the batches of a wave
// on threads of its own. Failures throw shell::Error with the user's text; "cancelled" means the
// learner cancelled.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "db/db.h"
#include "shell/clock.h"
#include "shell/shell.h"

namespace shell {
class Child;
}

namespace translation {

// ---------------------------------------------------------------------------------------------
// Batch translation

struct TranslateRequest {
  std::vector<std::string> texts;
  std::string target;    // language code, "de", "pt-BR"
  std::string model;     // a hosted model name, or a local catalogue id
  std::string provider;  // exactly "local": the local server; anything else: the hosted service
  std::string event;     // the progress event: "translation-progress", "book-translation-progress"
  double temperature = 0;
  std::optional<std::string> job_id;  // none: no progress events and no cancel
};

// One translation per text, in order ("" where the model gave none). With a job id it emits
// {job_id, progress} under `request.event` (0 first, then after every wave, 100 last) and
// registers the job in `cancels`: a cancel ends the call with "cancelled" before the next wave
// or attempt. Fails with the first failing batch's text, "OpenRouter API key not configured. Set
// it in Settings.", or the credential store's text.
std::vector<std::string> translate_texts(const shell::Paths& paths, shell::Emitter& events, shell::JobCancels& cancels,
                                         const TranslateRequest& request, shell::Clock& clock = shell::steady_clock());

// The lessons' command: translate_texts with "translation-progress", whatever `request.event` says.
std::vector<std::string> translate_segments(const shell::Paths& paths, shell::Emitter& events,
                                            shell::JobCancels& cancels, TranslateRequest request);

// What the book reader asks: one chapter of a book in the target language.
struct ChapterTranslationRequest {
  std::string book_id;
  int64_t chapter_idx = 0;
  std::string target_lang;
  std::string provider;  // "local" or the hosted service
  std::string model;
  double temperature = 0;
  std::string job_id;
};

// Translates the text blocks of a book's chapter and stores them with the chapter's time stamp in
// one transaction; emits "book-translation-progress", then "book-translation-done" and
// "books-changed", or "book-translation-failed" with the error it throws.
void translate_book_chapter(db::Pool& pool, const shell::Paths& paths, shell::Emitter& events,
                            shell::JobCancels& cancels, const ChapterTranslationRequest& request,
                            shell::Clock& clock = shell::steady_clock());

// ---------------------------------------------------------------------------------------------
// Local models: the catalogue, their files, their download

struct LocalModelSpec {
  std::string id;         // "qwen2.5-7b-instruct-q4_k_m"
  std::string file_name;  // "Qwen2.5-7B-Instruct-Q4_K_M.gguf"
  std::string url;
  std::optional<std::string> sha256;  // 64 hex digits; none: the build pins no digest
};

// The two models, 14B first; their addresses on TAVESH_HF_BASE_URL or the public hub.
std::vector<LocalModelSpec> local_model_catalogue();
std::optional<LocalModelSpec> local_model_spec(const std::string& id);

// "<data>/models/local-llm/<id>"; creates the "local-llm" folder. Throws for an id outside the
// catalogue ("Unsupported local model id: {}").
std::filesystem::path local_model_dir(const shell::Paths& paths, const std::string& id);
std::filesystem::path local_model_path(const shell::Paths& paths, const std::string& id);
// A regular file of at least 8 MiB.
bool is_model_downloaded(const std::filesystem::path& path);

// The cancel slot of the local model download (the shared state "state").
struct LocalModelDownloads {
  shell::CancelSlot cancel;
};

// Downloads a catalogue model into place and answers its path; emits
// "local-model-download-progress" {model_id, percent, phase} when the whole percent or the phase
// changes. The download takes `cancel_slot` over; its cancel ends the download with "cancelled"
// and leaves no side file. `catalogue` replaces the compiled-in one (tests).
std::string download_local_model(const shell::Paths& paths, shell::Emitter& events, shell::CancelSlot& cancel_slot,
                                 const std::string& model_id);
std::string download_local_model_from(const std::vector<LocalModelSpec>& catalogue, const shell::Paths& paths,
                                      shell::Emitter& events, shell::CancelSlot& cancel_slot,
                                      const std::string& model_id);

struct LocalModelFile {
  std::string id;
  std::string path;
};
std::vector<LocalModelFile> list_local_models(const shell::Paths& paths);

class LlamaState;
// Stops the local server, removes the model's folder and the settings that name it.
void delete_local_model(const shell::Paths& paths, LlamaState& server, const std::string& model_id);

// ---------------------------------------------------------------------------------------------
// The local model server (llama-server, a companion program)

// TAVESH_LOCAL_LLM_PORT, else 28000.
uint16_t local_llm_port();

// The shared state "llamaState": the running server process, its output watcher, and the
// pidfile that lets a later run end a server this one left behind.
//
// Two locks: `start_mu_` orders whole starts and stops (it is held across the kill, the spawn and
// the store, so two starts never both spawn); `mu_` guards the members below it and is held only
// to read or swap them. Lock order: `start_mu_` before `mu_`.
class LlamaState {
 public:
  explicit LlamaState(std::filesystem::path pidfile);
  // Ends a server still running and waits for its watcher.
  ~LlamaState();
  LlamaState(const LlamaState&) = delete;
  LlamaState& operator=(const LlamaState&) = delete;

  const std::filesystem::path& pidfile() const { return pidfile_; }

 private:
  friend void spawn_llama_server(LlamaState&, const shell::Paths&, shell::Emitter&, const std::string&,
                                 const std::optional<std::string>&);
  friend void stop_local_llm(LlamaState&, const shell::Paths&);
  friend std::string get_local_llm_status(LlamaState&);
  void stop_locked();

  std::filesystem::path pidfile_;
  std::mutex start_mu_;
  std::mutex mu_;
  std::shared_ptr<shell::Child> child_;
  std::thread watcher_;
};

// The pidfile beside the data: "<data>/llama-server.pid".
std::filesystem::path llama_pidfile(const shell::Paths& paths);

// Starts a server on the catalogue model, served under its id; fails when it is not downloaded.
void start_local_llm_for_model(LlamaState& server, const shell::Paths& paths, shell::Emitter& events,
                               const std::string& model_id);
// Starts a server on any model file (not checked); the server names the model itself.
void start_local_llm(LlamaState& server, const shell::Paths& paths, shell::Emitter& events,
                     const std::string& model_path);
// Ends any previous server, then starts llama-server and a watcher that emits "local-llm-log"
// per output line, "local-llm-ready" when it listens and "local-llm-stopped" with the last 20
// lines when it ends.
void spawn_llama_server(LlamaState& server, const shell::Paths& paths, shell::Emitter& events,
                        const std::string& model_path, const std::optional<std::string>& alias);
// Ends the held server and one an earlier run left behind (through the pidfile, never by name).
void stop_local_llm(LlamaState& server, const shell::Paths& paths);
// "stopped", "starting" or "ready".
std::string get_local_llm_status(LlamaState& server);

// The server's command line for these settings.
struct ServerOptions {
  bool force_cpu = false;
  bool background_mode = true;
  uint64_t n_parallel = 1;
  uint16_t port = 28000;
};
std::vector<std::string> llama_server_arguments(const std::string& model_path, const std::optional<std::string>& alias,
                                                const ServerOptions& options);
// Whether TAVESH_LOCAL_LLM_FORCE_CPU's value asks for the processor ("1", "on", "yes", "true").
bool force_cpu_requested(const char* value);

// ---------------------------------------------------------------------------------------------
// Hosted model prices

// Model id -> the mean of its prompt and completion price per million tokens (not finite: the
// JSON form writes null). Fails with "Network error: {}", "OpenRouter /models returned HTTP {}".
std::map<std::string, double> openrouter_model_pricing();

}  // namespace translation
