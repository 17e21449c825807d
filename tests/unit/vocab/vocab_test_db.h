#pragma once
// A real, migrated tavesh.db in a temporary folder, with helpers to seed and inspect it by SQL.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/db.h"
#include "scripted_language_support.h"

namespace vocab_test {

class VocabDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "vocab-test-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    pool_ = db::init_database(dir_);
  }
  void TearDown() override {
    pool_.reset();
    std::filesystem::remove_all(dir_);
  }

  db::Pool& pool() { return *pool_; }
  void exec(const std::string& sql) { pool_->get()->execute(sql); }
  int64_t count(const std::string& sql) { return pool_->get()->cached(sql).one<int64_t>(); }
  std::optional<int64_t> int_value(const std::string& sql) {
    return pool_->get()->cached(sql).one<std::optional<int64_t>>();
  }
  std::string text(const std::string& sql) { return pool_->get()->cached(sql).one<std::string>(); }

  // Every change of these tables is stamped by unixepoch(); seeding old stamps lets a test see
  // whether a statement touched a row without waiting for the clock.
  void age_all_stamps() {
    exec(
        "UPDATE vocabulary SET updated_at = 1000, created_at = 1000;"
        "UPDATE vocab_example_sentences SET updated_at = 1000 WHERE updated_at IS NOT NULL;"
        "UPDATE vocab_example_sentences SET deleted_at = 1000 WHERE deleted_at IS NOT NULL;"
        "UPDATE vocab_surface_forms SET updated_at = 1000 WHERE updated_at IS NOT NULL;"
        "UPDATE vocab_surface_forms SET deleted_at = 1000 WHERE deleted_at IS NOT NULL;");
  }

  // A German table: Häuser and HÄUSER lemmatise to haus; gehen lists itself and a mixed-case form.
  static std::shared_ptr<ScriptedLemmaTable> german_table() {
    auto table = std::make_shared<ScriptedLemmaTable>();
    table->lemma_of = {
        {"häuser", "haus"}, {"hauses", "haus"}, {"ging", "gehen"}, {"gegangen", "gehen"}, {"geht", "gehen"}};
    table->forms_of = {{"haus", {"häuser", "hauses"}}, {"gehen", {"gegangen", "gehen", "Gehen", "ging", "geht"}}};
    return table;
  }

  std::filesystem::path dir_;
  std::shared_ptr<db::Pool> pool_;
};

}  // namespace vocab_test
