// The English analyser: ASCII transliteration, lower-casing, word segmentation,
// stop-word removal and Snowball stemming.

#include <libstemmer.h>
#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>

#include "hybridsearch/analyser.hpp"
#include "hybridsearch/ascii_words.hpp"
#include "hybridsearch/keywordsearch.hpp"
#include "hybridsearch/stopwords.hpp"
#include "parallel/pool.hpp"
#include "utils/keyword.hpp"

namespace vesk::hybridsearch {
namespace {

constexpr std::string_view kUntransliterable = "[?]";

struct StemmerDeleter {
  void operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }
};

// ICU and libstemmer objects are not thread-safe: every thread gets its own
// set, each part created on first use, with its own cache of stems.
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

  // The token a lower-case word gives, or null for a stop word. Words repeat
  // a lot, so stems are remembered (a bounded cache, emptied when full).
  const std::string* token(std::string_view word) {
    auto cached = tokens_.find(word);
    if (cached != tokens_.end()) return cached->second ? &*cached->second : nullptr;
    if (tokens_.size() >= kMaxCachedTokens) tokens_.clear();
    std::optional<std::string> token;
    if (!is_stop_word(word)) token = stem(word);
    auto [it, inserted] = tokens_.emplace(std::string(word), std::move(token));
    return it->second ? &*it->second : nullptr;
  }

 private:
  static constexpr std::size_t kMaxCachedTokens = 1 << 16;

  struct StringHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };

  std::string stem(std::string_view word) {
    if (!stemmer_) stemmer_.reset(sb_stemmer_new("english", "UTF_8"));
    const sb_symbol* stem =
        stemmer_ ? sb_stemmer_stem(stemmer_.get(), reinterpret_cast<const sb_symbol*>(word.data()),
                                   static_cast<int>(word.size()))
                 : nullptr;
    if (stem == nullptr) return std::string(word);  // no stemmer (out of memory): the word whole
    return std::string(reinterpret_cast<const char*>(stem),
                       static_cast<std::size_t>(sb_stemmer_length(stemmer_.get())));
  }

  bool transliterator_tried_ = false;
  std::unique_ptr<icu::Transliterator> transliterator_;
  std::unique_ptr<sb_stemmer, StemmerDeleter> stemmer_;
  std::unordered_map<std::string, std::optional<std::string>, StringHash, std::equal_to<>> tokens_;
};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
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

}  // namespace

std::string transliterate_to_ascii(std::string_view text) {
  return to_ascii(text, ThreadTools::get());
}

std::vector<std::string> analyse(std::string_view text) {
  ThreadTools& tools = ThreadTools::get();
  // Transliteration is the costly step: plain ASCII needs none.
  std::string ascii = is_ascii(text) ? std::string(text) : to_ascii(text, tools);
  std::transform(ascii.begin(), ascii.end(), ascii.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  std::vector<std::string> tokens;
  for_each_ascii_word(ascii, [&](std::string_view word) {
    if (const std::string* token = tools.token(word)) tokens.push_back(*token);
  });
  return tokens;
}

AnalysedDocument analyse_document(const models::DocumentInfo& document) {
  const std::string text = keyword::collect_document_text(document);
  if (text.empty()) return std::nullopt;
  return analyse(text);
}

std::vector<AnalysedDocument> analyse_documents(std::span<const models::DocumentInfo> documents) {
  // Below this many documents the pool costs more than it saves.
  constexpr std::size_t kParallelFrom = 32;
  std::vector<AnalysedDocument> analysed(documents.size());
  auto analyse_range = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) analysed[i] = analyse_document(documents[i]);
  };
  if (documents.size() < kParallelFrom) {
    analyse_range(0, documents.size());
  } else {
    parallel::parallel_for(documents.size(), analyse_range);
  }
  return analysed;
}

}  // namespace vesk::hybridsearch
