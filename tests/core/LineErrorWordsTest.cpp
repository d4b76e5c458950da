// Line errors in words (both monitors) and Windows' tally of the status queries that saw each kind.
#include "LineErrors.h"

#include <gtest/gtest.h>

namespace {

TEST(LineErrorWords, NameTheKindsThatHappenedInOrder) {
  struct Case {
    TLineErrorKinds counts;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{2, 0, 1, 0}, "line errors: 2 framing, 1 overrun"},
      {{0, 3, 0, 0}, "line errors: 3 parity"},
      {{1, 1, 1, 1}, "line errors: 1 framing, 1 parity, 1 overrun, 1 break"},
      {{0, 0, 0, 5000000000}, "line errors: 5000000000 break"},
  };
  for (const Case& c : cases) EXPECT_EQ(DescribeLineErrors(c.counts), c.text);
}

TEST(LineErrorTally, CountsTheQueriesThatSawEachKind) {
  using namespace win32;
  TLineErrorTally tally;
  EXPECT_FALSE(tally.Add(0));                                 // a query without errors changes nothing
  EXPECT_TRUE(tally.Add(CE_FRAME | CE_OVERRUN | CE_RXOVER));  // both overruns: one query that saw overrun
  EXPECT_TRUE(tally.Add(CE_FRAME | CE_BREAK));
  EXPECT_TRUE(tally.Add(CE_RXPARITY | CE_RXOVER));
  EXPECT_FALSE(tally.Add(0x100));  // CE_TXFULL: not a line error
  EXPECT_EQ(DescribeLineErrors(tally.Counts()), "line errors: 2 framing, 1 parity, 2 overrun, 1 break");
  tally.Reset();
  EXPECT_EQ(DescribeLineErrors(tally.Counts()), "");
  EXPECT_TRUE(tally.Add(CE_OVERRUN));
  EXPECT_EQ(DescribeLineErrors(tally.Counts()), "line errors: 1 overrun");
}

}  // namespace
