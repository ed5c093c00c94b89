// Server text as data: every control, format character and separator shown as
// a visible escape, texts cut at a character boundary; the traffic log's head
// rules keep what is legal in a head.

#include "VisibleText.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <ostream>

using namespace Qt::StringLiterals;

namespace {

// One parameter row: a name for the test id, the input text, the cut-off handed to VisibleText (a
// negative value, as in NoLimit, means no cut) and the exact text expected back.
struct TVisibleCase {
  const char *Name;
  QString Text;
  qsizetype Max;
  QString Visible;
};

// Lets gtest print a failing row by its name only, instead of dumping the struct's raw bytes.
void PrintTo(const TVisibleCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

class VisibleTextTest : public testing::TestWithParam<TVisibleCase> {};

// Besides the exact result, every output character is checked: none below U+0020, no DEL and none
// of category Other_Format. So no escape may leave an invisible or terminal-steering character
// behind, whatever the row.
TEST_P(VisibleTextTest, ShowsControlsAsEscapes) {
  const TVisibleCase &c = GetParam();
  const QString visible = VisibleText(c.Text, c.Max);
  EXPECT_EQ(visible, c.Visible);
  for (const QChar ch : visible)
    EXPECT_TRUE(ch.unicode() >= 0x20 && ch.unicode() != 0x7F &&
                ch.category() != QChar::Other_Format)
        << std::hex << unsigned(ch.unicode());
}

// The cut rows show the rule: at most Max output characters before "...", and an escape or a
// surrogate pair that would cross the limit is dropped whole. For example, 39 'a' plus LF at 40:
// "\\n" would make 41 characters, so only the 39 'a' and "..." remain, while 38 'a' plus "\\n" is
// exactly 40 and kept. A backslash is doubled so that every escape reads unambiguously.
INSTANTIATE_TEST_SUITE_P(
    Texts, VisibleTextTest,
    testing::Values(
        TVisibleCase{"Plain", u"Living Room & Co. 100%"_s, 40, u"Living Room & Co. 100%"_s},
        TVisibleCase{"NonAsciiStaysAsItIs", u"K\u00FCche\u00A0\u21D2 \U0001F3B5"_s, 40,
                     u"K\u00FCche\u00A0\u21D2 \U0001F3B5"_s},
        TVisibleCase{"LineBreaks", u"Den\nFAIL\r\nx"_s, 40, u"Den\\nFAIL\\r\\nx"_s},
        TVisibleCase{"ACrCannotForgeAResultLine", u"a\rTest result: FAIL"_s, 200,
                     u"a\\rTest result: FAIL"_s},
        TVisibleCase{"TabWouldForgeAColumn", u"a\tb"_s, 40, u"a\\tb"_s},
        TVisibleCase{"LineFeedAndTab", u"x\ny\tz"_s, 200, u"x\\ny\\tz"_s},
        TVisibleCase{"EscapeSequence", u"\x1b[2J\x1b]0;t\x07"_s, 40, u"\\x1b[2J\\x1b]0;t\\x07"_s},
        TVisibleCase{"ClearScreen", u"\x1b[2J"_s, 200, u"\\x1b[2J"_s},
        TVisibleCase{"NulDelAndC1", QString(u"a\0b\x7f\u009b"_s), 40, u"a\\x00b\\x7f\\x9b"_s},
        TVisibleCase{"C1ControlSequenceIntroducer", QString(QChar(0x9B)) + u"1m"_s, 200,
                     u"\\x9b1m"_s},
        TVisibleCase{"NulAndDel", QString(QChar(0)) + u"\x7f"_s, 200, u"\\x00\\x7f"_s},
        TVisibleCase{"BackslashIsEscapedToo", u"C:\\n"_s, 40, u"C:\\\\n"_s},
        TVisibleCase{"InvisibleFormatAndSeparators", u"\u202Eabc\u200B\u2028"_s, 40,
                     u"\\u202eabc\\u200b\\u2028"_s},
        TVisibleCase{"UnpairedSurrogate", QString(QChar(0xD800)) + u"x"_s, 40, u"\\ud800x"_s},
        TVisibleCase{"PrivateUseBeyondThePlane", u"\U000F0000"_s, 40, u"\\U000f0000"_s},
        TVisibleCase{"CutAtTheLimit", QString(50, u'a'), 40, QString(40, u'a') + u"..."_s},
        TVisibleCase{"CutShort", u"abcdef"_s, 3, u"abc..."_s},
        TVisibleCase{"NoLimit", u"abcdef"_s, -1, u"abcdef"_s},
        TVisibleCase{"CutNeverSplitsAnEscape", QString(39, u'a') + u"\n"_s, 40,
                     QString(39, u'a') + u"..."_s},
        TVisibleCase{"EscapeThatJustFits", QString(38, u'a') + u"\n"_s, 40,
                     QString(38, u'a') + u"\\n"_s},
        TVisibleCase{"CutNeverSplitsAPair", QString(39, u'a') + u"\U0001F3B5"_s, 40,
                     QString(39, u'a') + u"..."_s},
        TVisibleCase{"ExactlyAtTheLimit", QString(40, u'a'), 40, QString(40, u'a')}),
    [](const testing::TestParamInfo<TVisibleCase> &AInfo) { return AInfo.param.Name; });

// With no Max given a default cap still applies: 100000 ESC characters, each shown as the four
// characters "\x1b", come back at no more than MaxEchoedServerText plus the three dots.
TEST(VisibleText, DefaultCapBoundsEveryText) {
  const QString visible = VisibleText(QString(100000, QChar(0x1b)));
  EXPECT_LE(visible.size(), MaxEchoedServerText + 3);
  EXPECT_TRUE(visible.endsWith(u"..."_s));
}

// A double quote stays as it is under the default rules; the designated-initializer TVisibleRules
// with EscapeQuote set gives it a backslash.
TEST(VisibleText, QuotesEscapedOnlyWhenAsked) {
  EXPECT_EQ(VisibleText(u"a\"b"_s), u"a\"b"_s);
  EXPECT_EQ(VisibleText(u"a\"b"_s, -1, {.EscapeQuote = true}), u"a\\\"b"_s);
}

// One VisibleLatin1 row: the raw bytes, the cut-off, the rules and the text expected.
struct TLatin1Case {
  QByteArray Bytes;
  qsizetype Max;
  TVisibleRules Rules;
  QString Visible;
};

// Each byte becomes the code point of the same value, so 0xE9 shows as é while 0x9B (a C1 control)
// and 0xAD (a format character) get \x escapes. The explicit sizes 9 and 13 keep the embedded NUL
// in the arrays. Under AsInHead, TAB, backslash and 0xAD are kept, but CR, ESC and 0x9B are still
// escaped.
TEST(VisibleText, Latin1BytesOneCharacterEach) {
  const TLatin1Case cases[] = {
      {"HTTP/1.1 404 Not Found", -1, {}, u"HTTP/1.1 404 Not Found"_s},
      {QByteArray("a\nb\x00\x1b\t\xe9\x9b\xad", 9),
       -1,
       {},
       u"a\\nb\\x00\\x1b\\t\u00E9\\x9b\\xad"_s},
      {"HTTP/1.1 500 A\rTest result: Pass", -1, {}, u"HTTP/1.1 500 A\\rTest result: Pass"_s},
      {"abcdef", 3, {}, u"abc..."_s},
      {"abc", 3, {}, u"abc"_s},
      // A head as received: TAB, backslash and bytes from 0xA0 (obs-text) stay;
      // line ends and other controls are escaped.
      {QByteArray("X: a\t\\b \xe9\xad\r\x1b\x9b", 13),
       -1,
       {.AsInHead = true},
       u"X: a\t\\b \u00E9\u00AD\\r\\x1b\\x9b"_s},
  };
  // Bytes are printed raw in the failure message; the expected text is what matters.
  for (const TLatin1Case &c : cases)
    EXPECT_EQ(VisibleLatin1(c.Bytes, c.Max, c.Rules), c.Visible) << c.Bytes.toStdString();
}

TEST(VisibleJson, EscapesWhatIsNotShownAsIsAndKeepsTheData) {
  const QString text =
      u"a\u202Eb \u2066c\u2069 d\u007Fe\u0085 \U000F0000 K\u00FCche \U0001F3B5 \x1b"_s;
  const QByteArray json = QJsonDocument(QJsonObject{{u"v"_s, text}}).toJson(QJsonDocument::Compact);
  const QByteArray visible = VisibleJson(json);
  EXPECT_EQ(visible, QByteArray(R"({"v":"a\u202eb \u2066c\u2069 d\u007fe\u0085 \udb80\udc00 )") +
                         u"K\u00FCche \U0001F3B5"_s.toUtf8() + R"( \u001b"})");
  EXPECT_EQ(QJsonDocument::fromJson(visible).object().value(u"v"_s).toString(), text);
}

} // namespace
