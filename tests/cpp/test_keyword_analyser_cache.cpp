// The analyser's remembered tokens never change a token: against the plain
// pipeline (transliterate, lower-case, split, drop stop words, stem each word
// afresh) on texts with enough distinct words to fill and empty the cache,
// with words too long to be remembered, and on several threads at once.

#include <gtest/gtest.h>
#include <libstemmer.h>

#include <memory>
#include <random>
#include <thread>

#include "hybridsearch/analyser.hpp"
#include "hybridsearch/ascii_words.hpp"
#include "hybridsearch/keywordsearch.hpp"
#include "hybridsearch/stopwords.hpp"

namespace vesk::hybridsearch {
namespace {

using Tokens = std::vector<std::string>;

Tokens plain_analyse(const std::string& text) {
  struct Deleter {
    void operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }
  };
  thread_local std::unique_ptr<sb_stemmer, Deleter> stemmer(sb_stemmer_new("english", "UTF_8"));
  std::string ascii = transliterate_to_ascii(text);
  for (char& c : ascii) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  Tokens tokens;
  for_each_ascii_word(ascii, [&](std::string_view word) {
    if (is_stop_word(word)) return;
    const sb_symbol* stem = sb_stemmer_stem(stemmer.get(), reinterpret_cast<const sb_symbol*>(word.data()),
                                            static_cast<int>(word.size()));
    tokens.emplace_back(reinterpret_cast<const char*>(stem), static_cast<std::size_t>(sb_stemmer_length(stemmer.get())));
  });
  return tokens;
}

// Random "words": letters with some digits, apostrophes and accents; now and
// then a very long one, stop words and their capitalised forms.
std::string random_text(std::mt19937& random, std::size_t words, bool accents) {
  static const std::vector<std::string> pieces = {"run", "ning", "s", "ed", "ies", "ation", "al", "ly", "e",
                                                  "x", "ph", "o", "'", "9", "ity", "ness", "\u00E9", "\u00DF"};
  const std::size_t kinds = accents ? pieces.size() : pieces.size() - 2;
  static const std::vector<std::string> common = {"The", "running", "AND", "it's", "don't", "Generously", "ies"};
  std::string text;
  for (std::size_t w = 0; w < words; ++w) {
    if (random() % 5 == 0) {
      text += common[random() % common.size()];
    } else {
      const std::size_t parts = random() % 50 == 0 ? 40 : 1 + random() % 5;
      for (std::size_t p = 0; p < parts; ++p) text += pieces[random() % kinds];
      text += std::to_string(random() % 100000);
    }
    text += random() % 9 == 0 ? ", " : " ";
  }
  return text;
}

TEST(AnalyserCache, TokensEqualThePlainPipeline) {
  std::mt19937 random(2024);
  // About 300,000 mostly distinct words: more than the cache keeps at once.
  for (int round = 0; round < 3000; ++round) {
    const std::string text = random_text(random, 100, round % 100 == 0);
    ASSERT_EQ(analyse(text), plain_analyse(text)) << text;
    // Seen again, now from the cache.
    ASSERT_EQ(analyse(text), plain_analyse(text)) << text;
  }
}

TEST(AnalyserCache, TokensEqualThePlainPipelineOnEveryThread) {
  std::vector<int> mismatches(6, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < 300; ++round) {
        const std::string text = random_text(random, 60, round % 10 == 0);
        if (analyse(text) != plain_analyse(text)) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}

TEST(AnalyserCache, BatchAnalysisEqualsOneByOne) {
  std::mt19937 random(99);
  std::vector<models::DocumentInfo> documents;
  for (int i = 0; i < 500; ++i) {
    documents.push_back({"d", i % 17 == 0 ? " " : random_text(random, 30, i % 10 == 0),
                         i % 5 == 0 ? std::optional(models::Metadata{{"Kind", "Caf\u00E9s"}}) : std::nullopt,
                         std::nullopt});
  }
  std::vector<AnalysedDocument> one_by_one;
  for (const auto& document : documents) one_by_one.push_back(analyse_document(document));
  EXPECT_EQ(analyse_documents(documents), one_by_one);
}

}  // namespace
}  // namespace vesk::hybridsearch
