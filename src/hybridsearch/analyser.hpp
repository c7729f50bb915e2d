#pragma once
// Steps of the English analyser that tests look at on their own.

#include <string>
#include <string_view>

namespace vesk::hybridsearch {

// UTF-8 text to ASCII through ICU's "Any-Latin; Latin-ASCII"; every character
// left without an ASCII form becomes "[?]".
std::string transliterate_to_ascii(std::string_view text);

}  // namespace vesk::hybridsearch
