// lookup_lemmas <code> <pack dir>
// lookup_lemmas --all <code> <pack dir>
//
// Reads words, one a line, and prints "word<TAB>lemma" for each: the lemma the app gives a word
// the learner clicks (the pack loaded as the app loads it, the word looked up as a click looks it
// up, with every rule and fallback). A language without a pack gives each word lower-cased. With
// --all, every key of the pack with the lemma the pack stores for it, in byte order: two packs'
// lists joined show what a change of the builder changed. For the evaluation of the packs on
// running text (resources/tools/lemma_eval).

#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "japanese/japanese.h"
#include "japanese/lemma_table.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--all") {
    try {
      const std::filesystem::path dir = argv[3];
      const std::string code = argv[2];
      auto table = japanese::open_lemma_table(dir / (code + ".fst"), dir / (code + ".lemmas"), code);
      table->map().for_each([&](std::string_view key, uint64_t) {
        fmt::print("{}\t{}\n", key, table->pack_lemma(key).value_or(""));
        return true;
      });
      return 0;
    } catch (const std::exception& e) {
      fmt::print(stderr, "[lookup_lemmas] {}\n", e.what());
      return 1;
    }
  }
  if (argc != 3) {
    std::fputs(
        "usage: lookup_lemmas <code> <pack dir>  (words on standard input, one a line)\n"
        "       lookup_lemmas --all <code> <pack dir>\n",
        stderr);
    return 2;
  }
  try {
    japanese::LemmaState state;
    japanese::acquire_lemma_table(state, argv[2], argv[1]);
    if (!japanese::lemma_table_loaded(state, argv[1]))
      fmt::print(stderr, "[lookup_lemmas] no pack for {} in {}\n", argv[1], argv[2]);
    for (std::string word; std::getline(std::cin, word);)
      fmt::print("{}\t{}\n", word, japanese::lemmatize_word(state, word, argv[1]));
    return 0;
  } catch (const std::exception& e) {
    fmt::print(stderr, "[lookup_lemmas] {}\n", e.what());
    return 1;
  }
}
