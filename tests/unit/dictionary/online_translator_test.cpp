// The online translator client against a stand-in on 127.0.0.1: what each request carries, the
// texts of its failures, and how replies of every shape become dictionary entries.

#include <gtest/gtest.h>

#include <cstdlib>

#include <fmt/format.h>

#include "support/error_text.h"
#include "translation/online_translator.h"
#include "unit/shell/http_stand_in.h"

namespace translation {
namespace {

// Points both translator hosts at `url` for one test.
class TranslatorHosts {
 public:
  explicit TranslatorHosts(const std::string& url) {
    // The last argument 1 makes setenv replace a value already there, so a second object built
    // while the first is alive takes over, as `down` and `remote` do further below.
    setenv("TAVESH_GT_WEB_URL", url.c_str(), 1);
    setenv("TAVESH_GT_API_URL", url.c_str(), 1);
  }
  // Both variables are removed, not put back to what they held before. Once an inner object ends,
  // an outer one still in scope no longer steers the client.
  ~TranslatorHosts() {
    unsetenv("TAVESH_GT_WEB_URL");
    unsetenv("TAVESH_GT_API_URL");
  }
};

// A stand-in answering every path with one status and body, remembering the last request target
// and user agent.
class Translator {
 public:
  Translator() {
    // httplib runs this handler on a server thread while the test thread sets answers and reads
    // results, so the shared members are used under mu_. It captures `this`, so the object must
    // stay where it was built.
    stand_in_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // The target is kept raw, with its query still encoded, which lets the tests compare the
      // exact percent-escapes.
      target_ = req.target;
      agent_ = req.get_header_value("User-Agent");
      res.status = status_;
      res.set_content(body_, "application/octet-stream");
    });
    // The route is registered before the server starts, so no request can arrive ahead of it.
    url_ = stand_in_.start();
  }
  // The answer stays in force for every later request until the next call.
  void answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    body_ = std::move(body);
  }
  std::string target() {
    std::lock_guard lock(mu_);
    return target_;
  }
  std::string agent() {
    std::lock_guard lock(mu_);
    return agent_;
  }
  const std::string& url() const { return url_; }

 private:
  std::mutex mu_;
  int status_ = 200;
  std::string body_;
  std::string target_;
  std::string agent_;
  // Declared after the mutex and strings its handler uses: members are destroyed in reverse order,
  // so the server goes first and they outlive it.
  test::StandIn stand_in_;
  std::string url_;
};

// textlen counts characters, not bytes: "école" is 6 bytes in UTF-8 but gives 5, and the two CJK
// characters take 6 bytes and give 2. In q a space becomes "+" and "~" becomes %7E, while "*",
// "-", "." and "_" stay as they are.
TEST(OnlineTranslator, SpeechRequestCarriesTheTextAndItsLengthInCharacters) {
  Translator t;
  TranslatorHosts hosts(t.url());
  struct Case {
    const char* name;
    std::string text;
    std::string lang;
    std::string target;
  };
  const Case cases[] = {
      {"Accented", "école", "fr", "/translate_tts?ie=UTF-8&client=tw-ob&tl=fr&q=%C3%A9cole&total=1&idx=0&textlen=5"},
      {"TwoCjk", "猫犬", "ja",
       "/translate_tts?ie=UTF-8&client=tw-ob&tl=ja&q=%E7%8C%AB%E7%8A%AC&total=1&idx=0&textlen=2"},
      {"Empty", "", "en", "/translate_tts?ie=UTF-8&client=tw-ob&tl=en&q=&total=1&idx=0&textlen=0"},
      {"SpaceAndKept", "a b*-._~", "pt-BR",
       "/translate_tts?ie=UTF-8&client=tw-ob&tl=pt-BR&q=a+b*-._%7E&total=1&idx=0&textlen=8"},
  };
  // The length 6 is needed because the body holds a zero byte; without it the string would end
  // after "ID3" and the test would not show that audio passes through as binary.
  t.answer(200, std::string("ID3\0\xff\x01", 6));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(google_tts(c.text, c.lang), (std::vector<uint8_t>{'I', 'D', '3', 0, 0xff, 1}));
    EXPECT_EQ(t.target(), c.target);
  }
  EXPECT_EQ(t.agent(),
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
            "Chrome/131.0.0.0 Safari/537.36");
  // An empty reply with status 204 is a success with no audio, not an error.
  t.answer(204, "");
  EXPECT_TRUE(google_tts("x", "en").empty());
}

TEST(OnlineTranslator, LookupRequestAsksForEverySection) {
  Translator t;
  TranslatorHosts hosts(t.url());
  t.answer(200, "[]");
  // An empty array is a valid reply without entries. The word comes back with its space, though
  // the query carries it as "+".
  db::LookupResult r = google_translate_lookup({.word = "big house", .source_lang = "de", .target_lang = "pt-PT"});
  EXPECT_EQ(t.target(), "/translate_a/single?client=gtx&sl=de&tl=pt-PT&dt=t&dt=bd&dt=ss&dt=ex&dt=md&dt=rw&q=big+house");
  EXPECT_EQ(r, (db::LookupResult{"big house", std::nullopt, {}, "online"}));
}

TEST(OnlineTranslator, FailuresHaveTheirOwnTexts) {
  Translator t;
  TranslatorHosts hosts(t.url());
  t.answer(429, "slow down");
  // One 429 answer serves both calls, so the two texts differ only in what each function calls the
  // service.
  EXPECT_EQ(test::error_of([] { google_tts("x", "en"); }), "TTS returned HTTP 429");
  EXPECT_EQ(test::error_of([] { google_translate_lookup({.word = "x", .source_lang = "en", .target_lang = "de"}); }),
            "Google Translate returned HTTP 429");
  t.answer(404, "");
  EXPECT_EQ(test::error_of([] { google_tts("x", "en"); }), "TTS returned HTTP 404");
  t.answer(200, "<html>");
  // Only the prefix is compared here and below, which leaves the detail after it free to change.
  EXPECT_TRUE(test::error_of([] {
                google_translate_lookup({.word = "x", .source_lang = "en", .target_lang = "de"});
              }).starts_with("Google Translate parse error: "));
  // A flooding server is cut off at the reply cap: the read template, not a hang or an allocation.
  t.answer(200, std::string((16u << 20) + 1, 'a'));
  // The body is 16,777,217 bytes, one more than 16 MiB.
  EXPECT_TRUE(test::error_of([] { google_tts("x", "en"); }).starts_with("TTS read error: "));

  // Nobody listening: the network templates.
  TranslatorHosts down("http://127.0.0.1:1");
  EXPECT_TRUE(test::error_of([] { google_tts("x", "en"); }).starts_with("TTS network error: "));
  EXPECT_TRUE(test::error_of([] {
                google_translate_lookup({.word = "x", .source_lang = "en", .target_lang = "de"});
              }).starts_with("Google Translate network error: "));
  // Plain http to a host that is not loopback never leaves the machine.
  TranslatorHosts remote("http://example.com");
  EXPECT_TRUE(test::error_of([] { google_tts("x", "en"); }).starts_with("TTS network error: "));
}

// "pos|senses|related" of each entry, ids checked to run 1, 2, 3...
std::vector<std::string> entries_of(std::string_view reply) {
  db::LookupResult r = parse_translate_reply("Wort", reply);
  EXPECT_EQ(r.word, "Wort");
  EXPECT_EQ(r.source, "online");
  EXPECT_EQ(r.resolved_lemma, std::nullopt);
  std::vector<std::string> out;
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const db::DictEntry& e = r.entries[i];
    // A group that yields no entry uses up no id: in NoGlossesNoEntryNoGap the first group is
    // dropped and "big" still gets 1.
    EXPECT_EQ(e.id, static_cast<int64_t>(i) + 1);
    EXPECT_EQ(e.lemma, "Wort");
    EXPECT_FALSE(e.gender || e.ipa || e.etymology || e.pitch || e.frequency);
    // "-" stands for related words that are not set, which keeps them apart from an empty list,
    // "[]".
    out.push_back(fmt::format("{}|{}|{}", e.pos, e.senses, e.related.value_or("-")));
  }
  return out;
}

TEST(OnlineTranslator, ReplySectionsBecomeEntries) {
  // Positions 0..14: translation, dictionary groups, ..., synonyms (11), definitions (12),
  // examples (13), related words (14).
  auto reply = [](std::string groups, std::string synonyms, std::string definitions, std::string examples,
                  std::string related) {
    // The arguments land in positions 1 and 11 to 14, with nine nulls between. Position 0 is
    // fixed, so "word" appears in an entry only when the groups are null.
    return fmt::format(R"([[["word"]],{},null,null,null,null,null,null,null,null,null,{},{},{},{}])", groups, synonyms,
                       definitions, examples, related);
  };
  // Two more than an entry keeps: s11 and s12 must be missing from TenOfTwelveSynonyms.
  const std::string twelve = R"(["s1","s2","s3","s4","s5","s6","s7","s8","s9","s10","s11","s12"])";
  struct Case {
    const char* name;
    std::string reply;
    std::vector<std::string> want;
  };
  // Values of the wrong type are skipped one by one: the 3 among the glosses, the "junk" group,
  // and the 7 among the examples, which takes none of the three example places, so "4" is still
  // kept. A part of speech that is no string becomes "unknown", while an empty one stays empty. Of
  // two synonym groups for "noun" the later wins, giving "only"; entries without synonyms take the
  // related words. Both "noun" groups get the same definitions, and those for "verb" go unused
  // because that group has no glosses.
  const Case cases[] = {
      {"NotAnArray", "{}", {}},
      {"Null", "null", {}},
      {"Empty", "[]", {}},
      {"FallbackFromTranslation", R"([[["word",null]],null])", {R"(translation|[{"glosses":["word"]}]|-)"}},
      {"FallbackWithExamplesAndRelated",
       reply("null", "null", "null", R"([[["<b>a</b> <i>b</i> <B>c</B>"],["2"],7,["4"],["5"],["6"]]])",
             R"([["r1",2,"r2"]])"),
       {R"(translation|[{"glosses":["word"]},{"examples":[{"text":"a b <B>c</B>"},{"text":"2"},{"text":"4"}],"glosses":["word"]}]|["r1","r2"])"}},
      {"GroupsWithDefinitionsAndSynonyms",
       reply(R"([["noun",["Haus","Heim",3]],[5,["x"]],["",["y"]],["verb",[]],"junk",["noun",["z"]]])",
             fmt::format(R"([["noun",[[{}]]],["noun",[[["only"]]]]])", twelve),
             R"([["noun",[["a home","at home"],[""],["shelter"]]],["verb",[["to house"]]]])", "null",
             R"([["r1","r2"]])"),
       {R"(noun|[{"glosses":["Haus","Heim"]},{"examples":[{"text":"at home"}],"glosses":[],"source_gloss":"a home"},{"glosses":[],"source_gloss":"shelter"}]|["only"])",
        R"(unknown|[{"glosses":["x"]}]|["r1","r2"])", R"(|[{"glosses":["y"]}]|["r1","r2"])",
        R"(noun|[{"glosses":["z"]},{"examples":[{"text":"at home"}],"glosses":[],"source_gloss":"a home"},{"glosses":[],"source_gloss":"shelter"}]|["only"])"}},
      {"TenOfTwelveSynonyms",
       reply(R"([["adj",["big"]]])", fmt::format(R"([["adj",[[{}]]]])", twelve), "null", "null", "null"),
       {R"(adj|[{"glosses":["big"]}]|["s1","s2","s3","s4","s5","s6","s7","s8","s9","s10"])"}},
      {"NoGlossesNoEntryNoGap",
       reply(R"([["adj",[1,2]],["adj",["big"]]])", "null", "null", "null", "null"),
       {R"(adj|[{"glosses":["big"]}]|-)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entries_of(c.reply), c.want);
  }
}

}  // namespace
}  // namespace translation
