// The search's result as text lines: server text stays data (escaped, cut),
// servers known only by their answer are counted, not printed.

#include "DiscoveryListing.h"

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace {

struct TVisibleCase {
  const char *Name;
  QString Text;
  QString Visible;
};

void PrintTo(const TVisibleCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

class VisibleServerTextTest : public testing::TestWithParam<TVisibleCase> {};

TEST_P(VisibleServerTextTest, ShowsControlsAsEscapes) {
  const TVisibleCase &c = GetParam();
  const QString visible = VisibleServerText(c.Text, 40);
  EXPECT_EQ(visible, c.Visible);
  for (const QChar ch : visible)
    EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() != 0x7F &&
                ch.category() != QChar::Other_Format)
        << std::hex << unsigned(ch.unicode());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleServerTextTest,
    testing::Values(
        TVisibleCase{"Plain", u"Living Room & Co. 100%"_s, u"Living Room & Co. 100%"_s},
        TVisibleCase{"NonAsciiStaysAsItIs", u"K\u00FCche\u00A0\u21D2 \U0001F3B5"_s,
                     u"K\u00FCche\u00A0\u21D2 \U0001F3B5"_s},
        TVisibleCase{"LineBreaks", u"Den\nFAIL\r\nx"_s, u"Den\\nFAIL\\r\\nx"_s},
        TVisibleCase{"TabWouldForgeAColumn", u"a\tb"_s, u"a\\tb"_s},
        TVisibleCase{"EscapeSequence", u"\x1b[2J\x1b]0;t\x07"_s, u"\\x1b[2J\\x1b]0;t\\x07"_s},
        TVisibleCase{"NulDelAndC1", QString(u"a\0b\x7f\u009b"_s), u"a\\x00b\\x7f\\x9b"_s},
        TVisibleCase{"BackslashIsEscapedToo", u"C:\\n"_s, u"C:\\\\n"_s},
        TVisibleCase{"InvisibleFormatAndSeparators", u"\u202Eabc\u200B\u2028"_s,
                     u"\\u202eabc\\u200b\\u2028"_s},
        TVisibleCase{"UnpairedSurrogate", QString(QChar(0xD800)) + u"x"_s, u"\\ud800x"_s},
        TVisibleCase{"CutAtTheLimit", QString(50, u'a'), QString(40, u'a') + u"..."_s},
        TVisibleCase{"CutNeverSplitsAnEscape", QString(39, u'a') + u"\n"_s,
                     QString(39, u'a') + u"..."_s},
        TVisibleCase{"EscapeThatJustFits", QString(38, u'a') + u"\n"_s,
                     QString(38, u'a') + u"\\n"_s},
        TVisibleCase{"CutNeverSplitsAPair", QString(39, u'a') + u"\U0001F3B5"_s,
                     QString(39, u'a') + u"..."_s},
        TVisibleCase{"ExactlyAtTheLimit", QString(40, u'a'), QString(40, u'a')}),
    [](const testing::TestParamInfo<TVisibleCase> &AInfo) { return AInfo.param.Name; });

TEST(DiscoveryListingTest, DefaultCapBoundsEveryText) {
  const QString visible = VisibleServerText(QString(100000, QChar(0x1b)));
  EXPECT_LE(visible.size(), MaxEchoedServerText + 3);
  EXPECT_TRUE(visible.endsWith(u"..."_s));
}

TEST(DiscoveryListingTest, PrintsReadServersOnlyOneLineEach) {
  TSearchResult result;
  result.Servers = {
      {u"Den\nfake.host\tForged"_s, u"Orvane"_s, u"http://10.0.0.1/d.xml"_s, u"10.0.0.1"_s},
      {QString(), u"Orvane"_s, QString(), QString()},
      {u"Attic"_s, u"Orvane"_s, u"http://10.0.0.2/d.xml"_s, u"10.0.0.2"_s},
  };
  result.Counts = {40, 7, 3};
  EXPECT_EQ(DiscoveryLines(result),
            (QStringList{u"10.0.0.1\tDen\\nfake.host\\tForged\n"_s, u"10.0.0.2\tAttic\n"_s}));
  EXPECT_EQ(DiscoveryNote(result),
            u"7 search answers dropped over the limits; 3 device descriptions not read "
            u"(1 servers known only by their answer not listed)\n"_s);
}

TEST(DiscoveryListingTest, NoNoteWhenNothingWasLeftOut) {
  TSearchResult result;
  result.Servers = {{u"Attic"_s, u"Orvane"_s, u"http://10.0.0.2/d.xml"_s, u"10.0.0.2"_s}};
  result.Counts = {1, 0, 0};
  EXPECT_TRUE(DiscoveryNote(result).isEmpty());
  EXPECT_TRUE(DiscoveryLines(TSearchResult{}).isEmpty());
}

} // namespace
