#pragma once
// The one filter behind the vocabulary page, its count and the bulk delete, so the three always
// select the same rows.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/db.h"
#include "shell/shell.h"
#include "vocab/vocab.h"

namespace vocab {

// A condition to append right after "FROM vocabulary <table>", and the texts to bind to its
// numbered placeholders ?1, ?2, ... in order.
struct VocabFilterClause {
  std::string condition;
  std::vector<std::string> binds;
};

// Live rows only; the languages compared exactly; without a status, ignored words hidden; the
// search matched literally (LIKE with its wildcards escaped) against the lower-cased text; the
// source applied only for kind "book" or "lesson" together with an id. Every column is qualified
// with `table`, so the condition can also stand in a subquery over a second alias. Pure; never fails.
VocabFilterClause build_vocab_filter(const VocabFilter& filter, std::string_view table = "v");

// Calls `fn` with the clause's binds as separate arguments (the db layer binds packs, and a
// filter binds at most five values).
template <class Fn>
auto with_filter_binds(const VocabFilterClause& clause, Fn fn) {
  const std::vector<std::string>& b = clause.binds;
  switch (b.size()) {
    case 0:
      return fn();
    case 1:
      return fn(b[0]);
    case 2:
      return fn(b[0], b[1]);
    case 3:
      return fn(b[0], b[1], b[2]);
    case 4:
      return fn(b[0], b[1], b[2], b[3]);
    case 5:
      return fn(b[0], b[1], b[2], b[3], b[4]);
  }
  throw shell::Error("vocabulary filter with more than five values");
}

}  // namespace vocab
