#pragma once
// Text forms of numbers given as metadata filter operands.

#include <string>

namespace vesk::number_text {

// Integral values below 2^63 in magnitude as integers ("5", "-3", "0" for
// -0.0); NaN as "NaN", infinities as "inf" / "-inf"; everything else as the
// shortest decimal that reads back as the same double, in positional form
// (no exponent: 1e-7 gives "0.0000001", 1e300 a 1 followed by 300 zeros).
std::string filter_operand_text(double value);

}  // namespace vesk::number_text
