/*
 * Answers whether a lower-cased word is on a fixed English stop-word list. A length check against
 * the list's longest entry turns most words away before any hashing. Only then is a hash set
 * consulted; it is built from the list on the first call and kept for the life of the program.
 */
#include "hybridsearch/stopwords.hpp"

#include <array>
#include <string_view>
#include <unordered_set>

namespace vesk::hybridsearch {
namespace {

// The NLTK English list, in its own order.
constexpr std::array<std::string_view, 179> kStopWords = {
    "i", "me", "my", "myself", "we", "our", "ours", "ourselves",
    "you", "you're", "you've", "you'll", "you'd", "your", "yours", "yourself",
    "yourselves", "he", "him", "his", "himself", "she", "she's", "her",
    "hers", "herself", "it", "it's", "its", "itself", "they", "them",
    "their", "theirs", "themselves", "what", "which", "who", "whom", "this",
    "that", "that'll", "these", "those", "am", "is", "are", "was",
    "were", "be", "been", "being", "have", "has", "had", "having",
    "do", "does", "did", "doing", "a", "an", "the", "and",
    "but", "if", "or", "because", "as", "until", "while", "of",
    "at", "by", "for", "with", "about", "against", "between", "into",
    "through", "during", "before", "after", "above", "below", "to", "from",
    "up", "down", "in", "out", "on", "off", "over", "under",
    "again", "further", "then", "once", "here", "there", "when", "where",
    "why", "how", "all", "any", "both", "each", "few", "more",
    "most", "other", "some", "such", "no", "nor", "not", "only",
    "own", "same", "so", "than", "too", "very", "s", "t",
    "can", "will", "just", "don", "don't", "should", "should've", "now",
    "d", "ll", "m", "o", "re", "ve", "y", "ain",
    "aren", "aren't", "couldn", "couldn't", "didn", "didn't", "doesn", "doesn't",
    "hadn", "hadn't", "hasn", "hasn't", "haven", "haven't", "isn", "isn't",
    "ma", "mightn", "mightn't", "mustn", "mustn't", "needn", "needn't", "shan",
    "shan't", "shouldn", "shouldn't", "wasn", "wasn't", "weren", "weren't", "won",
    "won't", "wouldn", "wouldn't",
};

// Scans the whole list for its longest entry; for this list that is a ten-letter word such as
// "yourselves", so any word of eleven or more characters can never match.
constexpr std::size_t longest_stop_word() {
  std::size_t longest = 0;
  for (auto word : kStopWords) longest = word.size() > longest ? word.size() : longest;
  return longest;
}

}  // namespace

// The early return spares long content words a hash and a set probe; a word of the longest length
// or shorter still goes to the set.
bool is_stop_word(std::string_view lower_case_word) {
  if (lower_case_word.size() > longest_stop_word()) return false;
  // The set holds views into the array's string literals, which live for the whole program, so it
  // owns no characters; function-local static initialisation runs once even when several threads
  // call at the same time.
  static const std::unordered_set<std::string_view> words(kStopWords.begin(), kStopWords.end());
  return words.contains(lower_case_word);
}

}  // namespace vesk::hybridsearch
