// The analyser's remembered tokens never change a token: against the plain
// pipeline (transliterate, lower-case, split, drop stop words, stem each word
// afresh) on texts with enough distinct words to fill and empty the cache,
// with words too long to be remembered, and on several threads at once.

#include <gtest/gtest.h>
#include <libstemmer.h>
#include <malloc.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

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

namespace vesk::hybridsearch {
namespace {

// ICU's own transliteration of the whole text, as the analyser defines it.
std::string icu_ascii(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  thread_local std::unique_ptr<icu::Transliterator> transliterator(
      icu::Transliterator::createInstance("Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
  icu::UnicodeString copy = text;
  transliterator->transliterate(copy);
  std::string ascii;
  for (int32_t i = 0; i < copy.length();) {
    const UChar32 c = copy.char32At(i);
    i += U16_LENGTH(c);
    if (c < 0x80) {
      ascii.push_back(static_cast<char>(c));
    } else {
      ascii += "[?]";
    }
  }
  return ascii;
}

std::string utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Every Latin and Common character (the ones the analyser may transliterate
// one at a time), alone and next to letters, digits, marks and each other.
TEST(TransliterationByCharacter, EqualsIcuOnEveryLatinAndCommonCharacter) {
  std::vector<UChar32> characters;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    if (U_IS_SURROGATE(c)) continue;
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    if (script == USCRIPT_LATIN || script == USCRIPT_COMMON) characters.push_back(c);
  }
  ASSERT_GT(characters.size(), 5000u);
  const std::vector<icu::UnicodeString> befores = {"", "a", "E", "7", " ", "\u00C9", "\u2019"};
  const std::vector<icu::UnicodeString> afters = {"", "b", "\u0301", "\u00DF", "\u00C6x"};
  std::size_t checked = 0;
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const icu::UnicodeString& before = befores[i % befores.size()];
    const icu::UnicodeString& after = afters[(i / befores.size()) % afters.size()];
    for (const icu::UnicodeString& text :
         {icu::UnicodeString(characters[i]), before + icu::UnicodeString(characters[i]) + after}) {
      ASSERT_EQ(transliterate_to_ascii(utf8(text)), icu_ascii(text)) << "U+" << std::hex << characters[i];
      ++checked;
    }
  }
  // Random strings of such characters and ASCII.
  std::mt19937 random(77);
  for (int round = 0; round < 20000; ++round) {
    icu::UnicodeString text;
    for (std::size_t n = 1 + random() % 10; n > 0; --n) {
      if (random() % 3 == 0) {
        text += static_cast<UChar>(0x20 + random() % 95);
      } else {
        text += characters[random() % characters.size()];
      }
    }
    ASSERT_EQ(transliterate_to_ascii(utf8(text)), icu_ascii(text)) << utf8(text);
  }
  EXPECT_GT(checked, 0u);
}

// Characters of other scripts never go one at a time, and are not remembered
// as such: 20,000 distinct Han characters leave no trace on the thread.
TEST(TransliterationByCharacter, OtherScriptsAreNotRemembered) {
  std::thread([] {
    const auto text_of = [](UChar32 c) { return utf8(icu::UnicodeString(c) + icu::UnicodeString("a")); };
    EXPECT_EQ(transliterate_to_ascii(text_of(0x4E00)), icu_ascii(icu::UnicodeString::fromUTF8(text_of(0x4E00))));
    const std::size_t before = mallinfo2().uordblks;
    for (UChar32 c = 0x4E01; c < 0x4E01 + 20000; ++c) transliterate_to_ascii(text_of(c));
    EXPECT_LT(mallinfo2().uordblks, before + (std::size_t{64} << 10));
  }).join();
}

TEST(TransliterationByCharacter, MalformedUtf8GoesThroughIcu) {
  for (const std::string& text : {std::string("caf\xC3"), std::string("a\xED\xA0\x80" "b"), std::string("\xFF\xE9t\xC3\xA9")}) {
    EXPECT_EQ(transliterate_to_ascii(text),
              icu_ascii(icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))));
  }
}

}  // namespace
}  // namespace vesk::hybridsearch
