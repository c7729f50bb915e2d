// The English analyser: ASCII transliteration, lower-casing, word segmentation,
// stop-word removal and Snowball stemming.

#include <libstemmer.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "hybridsearch/keywordsearch.hpp"
#include "hybridsearch/stopwords.hpp"
#include "utils/keyword.hpp"

namespace vesk::hybridsearch {
namespace {

constexpr std::string_view kUntransliterable = "[?]";

struct StemmerDeleter {
  void operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }
};

// ICU and libstemmer objects are not thread-safe: every thread gets its own
// set, each part created on first use.
class ThreadTools {
 public:
  static ThreadTools& get() {
    thread_local ThreadTools tools;
    return tools;
  }

  // Null when ICU cannot provide it.
  icu::Transliterator* transliterator() {
    if (!transliterator_tried_) {
      transliterator_tried_ = true;
      UErrorCode status = U_ZERO_ERROR;
      transliterator_.reset(icu::Transliterator::createInstance(
          "Any-Latin; Latin-ASCII", UTRANS_FORWARD, status));
      if (U_FAILURE(status)) transliterator_.reset();
    }
    return transliterator_.get();
  }

  icu::BreakIterator* words() {
    if (!words_tried_) {
      words_tried_ = true;
      UErrorCode status = U_ZERO_ERROR;
      words_.reset(icu::BreakIterator::createWordInstance(icu::Locale::getEnglish(), status));
      if (U_FAILURE(status)) words_.reset();
    }
    return words_.get();
  }

  sb_stemmer* stemmer() {
    if (!stemmer_) stemmer_.reset(sb_stemmer_new("english", "UTF_8"));
    return stemmer_.get();
  }

 private:
  bool transliterator_tried_ = false;
  bool words_tried_ = false;
  std::unique_ptr<icu::Transliterator> transliterator_;
  std::unique_ptr<icu::BreakIterator> words_;
  std::unique_ptr<sb_stemmer, StemmerDeleter> stemmer_;
};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Transliterates to ASCII; what has no ASCII form becomes "[?]".
std::string to_ascii(std::string_view text, ThreadTools& tools) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (icu::Transliterator* transliterator = tools.transliterator()) {
    transliterator->transliterate(unicode);
  }
  std::string ascii;
  ascii.reserve(static_cast<std::size_t>(unicode.length()));
  for (int32_t i = 0; i < unicode.length();) {
    const UChar32 c = unicode.char32At(i);
    i += U16_LENGTH(c);
    if (c < 0x80) {
      ascii.push_back(static_cast<char>(c));
    } else {
      ascii.append(kUntransliterable);
    }
  }
  return ascii;
}

class TokenSink {
 public:
  TokenSink(std::vector<std::string>& tokens, sb_stemmer* stemmer)
      : tokens_(tokens), stemmer_(stemmer) {}

  void word(std::string_view word) {
    if (!std::any_of(word.begin(), word.end(), is_ascii_alnum)) return;
    if (is_stop_word(word)) return;
    if (stemmer_ == nullptr) {
      tokens_.emplace_back(word);
      return;
    }
    const sb_symbol* stem = sb_stemmer_stem(
        stemmer_, reinterpret_cast<const sb_symbol*>(word.data()), static_cast<int>(word.size()));
    if (stem == nullptr) {  // out of memory inside the stemmer: keep the word whole
      tokens_.emplace_back(word);
      return;
    }
    tokens_.emplace_back(reinterpret_cast<const char*>(stem),
                         static_cast<std::size_t>(sb_stemmer_length(stemmer_)));
  }

 private:
  std::vector<std::string>& tokens_;
  sb_stemmer* stemmer_;
};

// Splits lower-case ASCII text at Unicode word boundaries.
void segment(std::string_view ascii, ThreadTools& tools, TokenSink& sink) {
  icu::BreakIterator* words = tools.words();
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  if (words != nullptr) {
    utext_openUTF8(&text, ascii.data(), static_cast<int64_t>(ascii.size()), &status);
    words->setText(&text, status);
  }
  if (words == nullptr || U_FAILURE(status)) {
    // Without ICU's rules: runs of letters and digits.
    utext_close(&text);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= ascii.size(); ++i) {
      if (i == ascii.size() || !is_ascii_alnum(ascii[i])) {
        if (i > start) sink.word(ascii.substr(start, i - start));
        start = i + 1;
      }
    }
    return;
  }
  int32_t start = words->first();
  for (int32_t end = words->next(); end != icu::BreakIterator::DONE; start = end, end = words->next()) {
    sink.word(ascii.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  }
  utext_close(&text);
}

}  // namespace

std::vector<std::string> analyse(std::string_view text) {
  ThreadTools& tools = ThreadTools::get();
  std::string ascii = is_ascii(text) ? std::string(text) : to_ascii(text, tools);
  std::transform(ascii.begin(), ascii.end(), ascii.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  std::vector<std::string> tokens;
  TokenSink sink(tokens, tools.stemmer());
  segment(ascii, tools, sink);
  return tokens;
}

AnalysedDocument analyse_document(const models::DocumentInfo& document) {
  const std::string text = keyword::collect_document_text(document);
  if (text.empty()) return std::nullopt;
  return analyse(text);
}

}  // namespace vesk::hybridsearch
