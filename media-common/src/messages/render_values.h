// Text forms of single values in the request rendering.
#pragma once

#include <string>
#include <string_view>

namespace qx::messages::detail {

// Quoted, with \" \\ \t \r \n \0 escaped, other control characters as
// \u{hex} and bytes that are not UTF-8 as \x{hex}.
void append_quoted(std::string& out, std::string_view text);

// Shortest round-trip digits: "NaN", "inf", "-inf"; exponent form ("1e16",
// "1.5e-5") when |x| >= 1e16 or 0 < |x| < 1e-4, else plain with at least one
// digit after the point ("0.0", "-0.0", "480.0").
void append_float(std::string& out, float value);
void append_double(std::string& out, double value);

}  // namespace qx::messages::detail
