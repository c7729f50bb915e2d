#pragma once
// The English stop words the analyser drops (compared after lower-casing).

#include <string_view>

namespace vesk::hybridsearch {

bool is_stop_word(std::string_view lower_case_word);

}  // namespace vesk::hybridsearch
