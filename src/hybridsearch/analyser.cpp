// The English analyser: ASCII transliteration, lower-casing, word segmentation,
// stop-word removal and Snowball stemming.

#include <libstemmer.h>
#include <unicode/normalizer2.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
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

// Word -> token (or stop word) of one thread: open addressing over a flat
// table, words and tokens kept side by side in one character store. Bounded:
// emptied when full.
class TokenCache {
 public:
  static constexpr std::size_t kLongestCached = 64;

  static std::uint64_t hash(std::string_view word) {
    std::uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a
    for (char c : word) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return h ^ (h >> 29);
  }

  // nullopt when not cached; a cached stop word is an empty optional inside.
  std::optional<std::optional<std::string_view>> find(std::string_view word, std::uint64_t hash) const {
    if (slots_.empty()) return std::nullopt;
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.word_length == kEmpty) return std::nullopt;
      if (slot.hash == hash && slot.word_length == word.size() &&
          std::string_view(chars_.data() + slot.offset, slot.word_length) == word) {
        if (slot.token_length == kStopWord) return std::optional<std::string_view>();
        return std::optional<std::string_view>(
            std::string_view(chars_.data() + slot.offset + slot.word_length, slot.token_length));
      }
    }
  }

  void insert(std::string_view word, std::uint64_t hash, std::optional<std::string_view> token) {
    if (token && token->size() > kLongestCached * 4) return;
    if (size_ >= kMaxEntries) clear();
    if ((size_ + 1) * 2 > slots_.size()) grow();
    std::size_t i = hash & mask_;
    while (slots_[i].word_length != kEmpty) i = (i + 1) & mask_;
    Slot& slot = slots_[i];
    slot.hash = hash;
    slot.offset = static_cast<std::uint32_t>(chars_.size());
    slot.word_length = static_cast<std::uint16_t>(word.size());
    slot.token_length = token ? static_cast<std::uint16_t>(token->size()) : kStopWord;
    chars_.append(word);
    if (token) chars_.append(*token);
    ++size_;
  }

 private:
  static constexpr std::size_t kMaxEntries = std::size_t{1} << 18;
  static constexpr std::uint16_t kEmpty = 0xFFFF;
  static constexpr std::uint16_t kStopWord = 0xFFFF;

  struct Slot {
    std::uint64_t hash = 0;
    std::uint32_t offset = 0;
    std::uint16_t word_length = kEmpty;
    std::uint16_t token_length = 0;
  };

  void clear() {
    slots_.assign(slots_.size(), Slot{});
    chars_.clear();
    size_ = 0;
  }

  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 4096 : old.size() * 2, Slot{});
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.word_length == kEmpty) continue;
      std::size_t i = slot.hash & mask_;
      while (slots_[i].word_length != kEmpty) i = (i + 1) & mask_;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
  std::string chars_;
};

bool latin_or_common(UChar32 c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(c, &status);
  return U_SUCCESS(status) && (script == USCRIPT_LATIN || script == USCRIPT_COMMON);
}

// Whether ICU's "Any-Latin; Latin-ASCII" treats `c` the same whatever
// surrounds it, in text made only of such characters and ASCII: c is of Latin
// or Common script and no mark, and it decomposes to itself or to a Latin
// letter or digit followed by nonspacing marks. Such text holds no script
// for Any-Latin to convert; Latin-ASCII then decomposes, drops the
// nonspacing marks after Latin letters and digits, composes (nothing: only
// unmarked Latin and Common starters remain, and none of them composes with
// another) and maps single characters with rules that have no context.
bool transliterates_alone(UChar32 c) {
  if (!latin_or_common(c)) return false;
  UErrorCode status = U_ZERO_ERROR;
  const auto is_mark = [](UChar32 code) {
    const auto type = u_charType(code);
    return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK ||
           u_getCombiningClass(code) != 0;
  };
  if (is_mark(c)) return false;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return false;
  const icu::UnicodeString decomposed = nfd->normalize(icu::UnicodeString(c), status);
  if (U_FAILURE(status)) return false;
  if (decomposed == icu::UnicodeString(c)) return true;
  const UChar32 base = decomposed.char32At(0);
  const bool latin_base = uscript_getScript(base, &status) == USCRIPT_LATIN || (base >= '0' && base <= '9');
  if (U_FAILURE(status) || !latin_base || is_mark(base)) return false;
  for (int32_t i = U16_LENGTH(base); i < decomposed.length();) {
    const UChar32 mark = decomposed.char32At(i);
    if (u_charType(mark) != U_NON_SPACING_MARK) return false;
    i += U16_LENGTH(mark);
  }
  return true;
}

// ICU's transliteration output to ASCII: what has no ASCII form becomes "[?]".
std::string ascii_of(const icu::UnicodeString& unicode) {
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

  // The ASCII form of a character that transliterates alone, null for any
  // other (or without ICU's transliterator). Remembered for Latin and Common
  // characters only, a few thousand: those of other scripts never qualify.
  const std::string* single_form(UChar32 c) {
    if (!latin_or_common(c)) return nullptr;
    auto found = single_forms_.find(c);
    if (found == single_forms_.end()) {
      std::optional<std::string> form;
      if (icu::Transliterator* transliterator = this->transliterator(); transliterator && transliterates_alone(c)) {
        icu::UnicodeString one(c);
        transliterator->transliterate(one);
        form = ascii_of(one);
      }
      found = single_forms_.emplace(c, std::move(form)).first;
    }
    return found->second ? &*found->second : nullptr;
  }

  // The token a lower-case word gives, or nothing for a stop word. Words
  // repeat a lot, so tokens are remembered; the view lasts until the next call.
  std::optional<std::string_view> token(std::string_view word) {
    if (word.size() > TokenCache::kLongestCached) return make_token(word, long_token_);
    const std::uint64_t hash = TokenCache::hash(word);
    if (auto cached = cache_.find(word, hash)) return *cached;
    auto made = make_token(word, long_token_);
    cache_.insert(word, hash, made);
    return made;
  }

 private:
  std::optional<std::string_view> make_token(std::string_view word, std::string& storage) {
    if (is_stop_word(word)) return std::nullopt;
    storage = stem(word);
    return std::string_view(storage);
  }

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
  TokenCache cache_;
  std::string long_token_;
  std::unordered_map<UChar32, std::optional<std::string>> single_forms_;
};

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Character by character, when every character transliterates alone (see
// transliterates_alone); nullopt otherwise, and for malformed UTF-8.
std::optional<std::string> to_ascii_by_character(std::string_view text, ThreadTools& tools) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  std::string ascii;
  ascii.reserve(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return std::nullopt;
    if (c < 0x80) {
      ascii.push_back(static_cast<char>(c));
      continue;
    }
    const std::string* form = tools.single_form(c);
    if (form == nullptr) return std::nullopt;
    ascii.append(*form);
  }
  return ascii;
}

// Transliterates to ASCII; what has no ASCII form becomes "[?]".
std::string to_ascii(std::string_view text, ThreadTools& tools) {
  if (auto by_character = to_ascii_by_character(text, tools)) return std::move(*by_character);
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  if (icu::Transliterator* transliterator = tools.transliterator()) {
    transliterator->transliterate(unicode);
  }
  return ascii_of(unicode);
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
  tokens.reserve(ascii.size() / 8);
  for_each_ascii_word(ascii, [&](std::string_view word) {
    if (auto token = tools.token(word)) tokens.emplace_back(*token);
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
