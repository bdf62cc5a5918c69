// Names for the cases of parametrised suites.
//
// CTest lists a parametrised case under its printed parameter, so a case gtest can only print as
// bytes shows up with heap addresses in its name, a new name on every run. Each suite names its
// cases instead: a `name` member saying what the case checks, or a PrintTo printing such a name.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <string_view>

namespace velkran::testing {

// `text` as a test name: letters, digits and '_' kept, apostrophes dropped, a minus sign before a
// number read "minus", every other run of characters one '_' ("circle: on it fails" ->
// "circle_on_it_fails", "max of +0 then -0" -> "max_of_0_then_minus_0", "fold's" -> "folds").
inline std::string test_name(std::string_view text) {
  const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') continue;
    const bool sign = c == '-' && (i == 0 || !word(text[i - 1])) && i + 1 < text.size() &&
                      (std::isdigit(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '.');
    if (word(c) || sign) {
      if (gap && !out.empty()) out += '_';
      out += sign ? "minus" : std::string(1, c);
    }
    gap = !word(c);
  }
  return out;
}

// A number as it is written, as a test name: every '-' reads "minus" and '+' goes, so that the
// names of 2e5, 2e-5 and -2.5 stay apart ("-1.5e-7" -> "minus_1_5e_minus_7", "1e+16" -> "1e16").
inline std::string number_name(std::string_view text) {
  std::string spelled;
  for (const char c : text) {
    if (c == '-') {
      spelled += " minus ";
    } else if (c != '+') {
      spelled += c;
    }
  }
  return test_name(spelled);
}

// The shortest usual form of `value` ("-4", "2.25", "inf", "1e+200"), as a test name.
inline std::string number_name(double value) {
  std::ostringstream os;
  os << value;
  return number_name(os.str());
}

// The name generator of the parametrised suites: a case is named by its `name` member or, for a case
// without one, by what its PrintTo prints, made fit for a test name. Two cases of one suite may not
// share a name (gtest stops on a repeated one).
struct CaseName {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param>& info) const {
    if constexpr (requires { std::string_view(info.param.name); }) {
      return test_name(info.param.name);
    } else {
      return test_name(::testing::PrintToString(info.param));
    }
  }
};

}  // namespace velkran::testing
