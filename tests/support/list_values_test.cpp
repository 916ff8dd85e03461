// Reading a column's values from isql-fb's list output (set list on), as every database
// test's checks do.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/practice.h"

namespace pelvar::test {
namespace {

// The cases pin down the scan in ListValues: the name must open the line and be followed by a
// blank, and only blanks are taken off the value's two ends.
TEST(ListValues, EachLineOfTheColumnGivesItsValueWithoutTheBlanksAroundIt) {
  struct Case {
    const char* what;
    std::string output;
    std::string column;
    std::vector<std::string> values;
  };
  // In "V  a b  c   " two blanks after the name and three at the end go, which leaves "a b  c".
  // "\r\n" ends a line twice, and the empty line in between is too short to match.
  const std::vector<Case> cases = {
      {"rows of two columns", "T                               A\nV                               1\n\nT  B\nV  2\n", "V",
       {"1", "2"}},
      {"the other column", "T  A\nV  1\n\nT  B\nV  2\n", "T", {"A", "B"}},
      {"blanks inside a value stay", "V  a b  c   \n", "V", {"a b  c"}},
      {"a tab is not a blank", "V  a\t\n", "V", {"a\t"}},
      {"an empty value", "V      \nV  x\n", "V", {"", "x"}},
      {"a name alone is no value", "V\nV  x\n", "V", {"x"}},
      {"a longer name beginning with the column's is another column", "VX  1\nV  2\nPV  3\n", "V", {"2"}},
      {"carriage returns end lines", "V  a\r\nV  b\rV  c", "V", {"a", "b", "c"}},
      {"the last line without its line feed", "V  5", "V", {"5"}},
      {"Czech text and NULL as isql-fb writes them", "V  Nováková\nV  <null>\n", "V", {"Nováková", "<null>"}},
      {"nothing", "", "V", {}},
  };
  // EXPECT_EQ lets the other cases run after a mismatch.
  for (const Case& c : cases) EXPECT_EQ(ListValues(c.output, c.column), c.values) << c.what;
}

}  // namespace
}  // namespace pelvar::test
