/*
 * Tests the keyword analyser, where analyse turns text into tokens by transliterating to ASCII,
 * lower-casing, splitting into words, dropping stop words and stemming, checked against a table of
 * cases. transliterate_to_ascii is checked on its own. The ASCII word splitter for_each_ascii_word
 * is compared with ICU's English word BreakIterator on hand-picked and random ASCII text. analyse
 * is then run from eight threads to show it gives the same tokens as on one.
 */
#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>
#include <random>
#include <thread>

#include "hybridsearch/analyser.hpp"
#include "hybridsearch/ascii_words.hpp"
#include "hybridsearch/keywordsearch.hpp"

namespace vesk::hybridsearch {
namespace {

using Tokens = std::vector<std::string>;

// name becomes the test's name through the lambda that ends the instantiation, so it must be
// usable as a gtest name.
struct AnalyseCase {
  std::string name;
  std::string text;
  Tokens expected;
};

class Analyse : public ::testing::TestWithParam<AnalyseCase> {};

TEST_P(Analyse, GivesTokens) { EXPECT_EQ(analyse(GetParam().text), GetParam().expected); }

// As the cases show, stop words are matched before stemming, so "doing" and "does" vanish.
// Characters with no ASCII form split words or vanish, digits keep the '.' and ',' between them, a
// hyphen splits and an underscore joins.
INSTANTIATE_TEST_SUITE_P(
    Table, Analyse,
    ::testing::Values(
        AnalyseCase{"stemming", "running runs run", {"run", "run", "run"}},
        AnalyseCase{"lower_casing", "PARIS Paris", {"pari", "pari"}},
        AnalyseCase{"stop_words_dropped", "the fox and THE dog", {"fox", "dog"}},
        AnalyseCase{"stop_words_with_apostrophe", "don't you're it's", {}},
        AnalyseCase{"stop_word_before_stemming", "doing does", {}},  // stems would not be stop words
        AnalyseCase{"only_stop_words", "the a an", {}},
        AnalyseCase{"transliteration", "Caf\u00E9 Stra\u00DFe", {"cafe", "strass"}},
        AnalyseCase{"cyrillic_and_greek", "\u041F\u0440\u0438\u0432\u0435\u0442 \u03A9mega",
                    {"privet", "omega"}},
        AnalyseCase{"han_to_pinyin", "\u4E2D\u6587", {"zhong", "wen"}},
        AnalyseCase{"emoji_separates_words", "smile\U0001F600face", {"smile", "face"}},
        AnalyseCase{"untransliterable_letters_dropped", "\U0001D518\U0001D52B\U0001D526", {}},
        AnalyseCase{"numbers_keep_separators", "3.14 1,000", {"3.14", "1,000"}},
        AnalyseCase{"hyphen_splits", "e-mail", {"e", "mail"}},
        AnalyseCase{"underscore_joins", "foo_bar", {"foo_bar"}},
        AnalyseCase{"punctuation_only", "?! -- ...", {}},
        AnalyseCase{"white_space_ignored", " \u3000fox\t\n", {"fox"}},
        AnalyseCase{"empty", "", {}}),
    [](const auto& info) { return info.param.name; });

struct TransliterationCase {
  std::string name;
  std::string text;
  std::string expected;
};

class Transliterate : public ::testing::TestWithParam<TransliterationCase> {};

TEST_P(Transliterate, GivesAscii) {
  EXPECT_EQ(transliterate_to_ascii(GetParam().text), GetParam().expected);
}

// Characters with no ASCII form become "[?]", which holds no letter or digit and so gives no token
// in analyse.
INSTANTIATE_TEST_SUITE_P(
    Table, Transliterate,
    ::testing::Values(TransliterationCase{"accent", "\u00E9t\u00E9", "ete"},
                      TransliterationCase{"sharp_s", "Stra\u00DFe", "Strasse"},
                      TransliterationCase{"han", "\u4E2D", "zhong"},
                      TransliterationCase{"emoji", "a\U0001F600b", "a[?]b"},
                      TransliterationCase{"fraktur", "\U0001D518x", "[?]x"},
                      TransliterationCase{"ascii_unchanged", "Fox 3.14", "Fox 3.14"}),
    [](const auto& info) { return info.param.name; });

// The analyser skips transliteration for ASCII text: it must be the identity there.
TEST(Transliterate, LeavesEveryAsciiCharacterAlone) {
  // Puts codes 1 to 127 in one string, leaving NUL out.
  std::string ascii;
  for (int c = 1; c < 128; ++c) ascii.push_back(static_cast<char>(c));
  EXPECT_EQ(transliterate_to_ascii(ascii), ascii);
}

// The ASCII word splitter must cut exactly where ICU's word BreakIterator does.
Tokens icu_words(const std::string& text) {
  // ICU reports boundaries as UTF-16 offsets, which equal byte offsets in the UTF-8 string only
  // for ASCII text, the only kind both callers pass.
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> words(
      icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
  EXPECT_TRUE(U_SUCCESS(status));
  const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
  words->setText(unicode);
  Tokens out;
  int32_t start = words->first();
  for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
    const std::string word = text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
    // Segments without an ASCII letter or digit, such as spaces and punctuation runs, are dropped,
    // so only word segments are compared with for_each_ascii_word.
    if (std::any_of(word.begin(), word.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); })) {
      out.push_back(word);
    }
  }
  return out;
}

Tokens ascii_words(const std::string& text) {
  Tokens out;
  for_each_ascii_word(text, [&](std::string_view word) { out.emplace_back(word); });
  return out;
}

// Each text puts a period, comma, apostrophe, semicolon, colon or underscore between letters,
// digits or both, where ICU's rules decide whether the pieces join.
TEST(AsciiWords, SplitsLikeIcuOnHandPickedText) {
  for (const std::string text :
       {"a.b.c", "1.2.3", "a_.b", "__a", "_", "1.a", "a.1", "a'b", "1'2", "a\"b", "1;2", "a;b", "1,a",
        "ab:cd", "a..b", "a.", ".a", "x_1_y", "it's 3,000.5 e-mail", "a  b\r\nc\t", "a.b'c;d,e"}) {
    EXPECT_EQ(ascii_words(text), icu_words(text)) << text;
  }
}

TEST(AsciiWords, SplitsLikeIcuOnRandomText) {
  // Every ASCII character, with extra weight on those that join words.
  std::string alphabet = "aaZZ0099__..,,;;''@@";
  for (int c = 0; c < 128; ++c) alphabet.push_back(static_cast<char>(c));
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  // Lengths from 0 to 24 include the empty text. ASSERT_EQ stops at the first difference and
  // prints the text.
  std::uniform_int_distribution<std::size_t> length(0, 24);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    for (std::size_t n = length(random); n > 0; --n) text.push_back(alphabet[pick(random)]);
    ASSERT_EQ(ascii_words(text), icu_words(text)) << "text: " << text;
  }
}

TEST(Analyse, GivesTheSameTokensOnEveryThread) {
  const std::vector<std::string> texts = {"Running foxes jumped", "Caf\u00E9 \u4E2D\u6587 smile\U0001F600",
                                          "The databases were indexed", "3.14 e-mail foo_bar"};
  std::vector<Tokens> expected;
  // Expected tokens come from one thread before the others start. Each thread counts into its own
  // slot, and all threads are joined before the counts are compared.
  for (const auto& text : texts) expected.push_back(analyse(text));
  std::vector<std::thread> threads;
  std::vector<int> mismatches(8, 0);
  for (std::size_t t = 0; t < mismatches.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
          if (analyse(texts[i]) != expected[i]) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace vesk::hybridsearch
