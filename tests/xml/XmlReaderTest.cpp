// The forward reader of TUPnP_XmlStream over real contents written into the
// stream: one table of documents with what the reader must cut from a given
// tag, then the walking operations (GotoTagName, MoveParser, NextPeer), the
// caching of cut texts, Clear, and the stream's own QIODevice behaviour.
#include "UPnP_XmlStreamer.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <ostream>
#include <string_view>

// Tests TUPnP_XmlStream's tag reader on contents written through the stream itself. Each test
// fills a fresh stream with Fill, places the reader's cursor with ResetParser or MoveParser, and
// then asks for the cut texts. The cursor (TokenStart) is separate from the QIODevice position, so
// reading leaves pos() where the writes put it. A parameterised table covers single-tag edge
// cases, and named tests cover walking, cache invalidation, Clear and the size limit. PrintTo sits
// at global scope beside QByteArray so gtest uses it, and failed comparisons print the bytes
// between quotes.
void PrintTo(const QByteArray &AText, std::ostream *AOut) {
  *AOut << '"' << std::string_view(AText.constData(), static_cast<std::size_t>(AText.size()))
        << '"';
}

namespace {

using namespace std::string_view_literals;

// The explicit length keeps embedded zero bytes in the table's contents; a conversion from const
// char * would stop at the first one.
QByteArray Bytes(std::string_view AText) {
  return QByteArray(AText.data(), static_cast<qsizetype>(AText.size()));
}

// ASSERT_EQ in a void helper returns only from Fill, not from the calling test, so a short write
// is reported but the test goes on.
void Fill(TUPnP_XmlStream &AStream, const QByteArray &AContent) {
  ASSERT_EQ(AStream.write(AContent), AContent.size());
}

// One document, the tag to look at (reached by ResetParser and NextCount
// calls of NextTag) and what the reader gives there. The texts are read in the
// order of the members; Eof is tested last, since cutting the name can reach
// the end of the data.
struct TTagCase {
  const char *Name;
  std::string_view Content;
  // Count of NextTag calls after ResetParser; 0 looks at the first tag found.
  int NextCount;
  QByteArray TagName;
  QByteArray FullTagName;
  // Everything between "<" and ">", attributes and a trailing "/" included, as the EmptyElementTag
  // and AttributeAfterTabAndNewLine rows show.
  QByteArray ExtendedTagName;
  // Raw bytes up to the first closing tag whose full name matches exactly; entities are not
  // decoded and nesting is not counted.
  QByteArray TagValue;
  // Asked of both TagAttributeValue and GetTagAttributeValue, which must agree.
  QByteArray AttName;
  QByteArray AttValue;
  bool Eof;
};

// Rules the rows pin down: the local name is everything after the first colon, attribute names
// match whole words (Named, FileName), and a value is given only for a double quote right after
// "=". A closing tag counts only with the exact full name followed by ">", a blank or a zero byte.
// For example, "<a>x<a>y</a>z</a>" gives "x<a>y" for the outer tag.
const TTagCase TagCases[] = {
    {"EmptyContent", ""sv, 0, "", "", "", "", "Name", "", true},
    {"DeclarationAndBomSkipped",
     "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Response Status=\"OK\">x</Response>"sv,
     0, "Response", "Response", "Response Status=\"OK\"", "x", "Status", "OK", false},
    {"TextBeforeFirstTagSkipped", "junk > text\r\n<Item>1</Item>"sv, 0, "Item", "Item", "Item", "1",
     "", "", false},
    {"PrefixedFieldWithName", "<ov:Field Name=\"Key\">123</ov:Field>"sv, 0, "Field", "ov:Field",
     "ov:Field Name=\"Key\"", "123", "Name", "Key", false},
    {"PrefixedAttributeAnswersForLocalName", "<Field ov:Name=\"Key\">v</Field>"sv, 0, "Field",
     "Field", "Field ov:Name=\"Key\"", "v", "Name", "Key", false},
    {"UnprefixedClosingTagDoesNotEndPrefixedElement", "<ov:Field>v</Field></ov:Field>"sv, 0,
     "Field", "ov:Field", "ov:Field", "v</Field>", "", "", false},
    {"EmptyElementTag", "<Item Name=\"x\"/><Next>n</Next>"sv, 0, "Item", "Item", "Item Name=\"x\"/",
     "", "Name", "x", false},
    {"EmptyElementTagWithoutAttributes", "<br/>"sv, 0, "br", "br", "br/", "", "", "", false},
    {"NamedBeforeName", "<Field Named=\"wrong\" Name=\"right\">v</Field>"sv, 0, "Field", "Field",
     "Field Named=\"wrong\" Name=\"right\"", "v", "Name", "right", false},
    {"NameAtStartOfTagIsNotAnAttribute", "<Name Name=\"attr\">v</Name>"sv, 0, "Name", "Name",
     "Name Name=\"attr\"", "v", "Name", "attr", false},
    {"SuffixOfLongerAttributeIgnored", "<Field FileName=\"a\" Name=\"b\">v</Field>"sv, 0, "Field",
     "Field", "Field FileName=\"a\" Name=\"b\"", "v", "Name", "b", false},
    {"SingleQuotesGiveEmpty", "<Field Name='Key'>v</Field>"sv, 0, "Field", "Field",
     "Field Name='Key'", "v", "Name", "", false},
    {"BlanksAroundEqualsGiveEmpty", "<Field Name = \"Key\">v</Field>"sv, 0, "Field", "Field",
     "Field Name = \"Key\"", "v", "Name", "", false},
    {"AttributeAfterTabAndNewLine", "<Field\tA=\"1\"\r\nName=\"Key\">v</Field>"sv, 0, "Field",
     "Field", "Field\tA=\"1\"\r\nName=\"Key\"", "v", "Name", "Key", false},
    {"AttributeWithoutClosingQuote", "<Field Name=\"Key>v</Field>"sv, 0, "Field", "Field",
     "Field Name=\"Key", "v", "Name", "", false},
    {"AttributeNotPresent", "<Field Other=\"x\">v</Field>"sv, 0, "Field", "Field",
     "Field Other=\"x\"", "v", "Name", "", false},
    {"EmptyAttributeNameGivesEmpty", "<Field Name=\"x\">v</Field>"sv, 0, "Field", "Field",
     "Field Name=\"x\"", "v", "", "", false},
    {"EmptyAttributeValue", "<Field Name=\"\">v</Field>"sv, 0, "Field", "Field", "Field Name=\"\"",
     "v", "Name", "", false},
    {"NestedSameName", "<a>x<a>y</a>z</a>"sv, 0, "a", "a", "a", "x<a>y", "", "", false},
    {"InnerOfNestedSameName", "<a>x<a>y</a>z</a>"sv, 1, "a", "a", "a", "y", "", "", false},
    {"ClosingTagWithLongerName", "<Item>v</Items>w</Item>"sv, 0, "Item", "Item", "Item",
     "v</Items>w", "", "", false},
    {"ClosingTagWithBlankBeforeBracket", "<Item>v</Item\r\n>"sv, 0, "Item", "Item", "Item", "v", "",
     "", false},
    {"ClosingTagCutOffByEnd", "<Item>v</Item"sv, 0, "Item", "Item", "Item", "", "", "", false},
    {"NoClosingTag", "<Item>value"sv, 0, "Item", "Item", "Item", "", "", "", false},
    {"ValueIsRawMarkupAndEntities", "<V> a &amp; <b>c</b> </V>"sv, 0, "V", "V", "V",
     " a &amp; <b>c</b> ", "", "", false},
    {"TagInsideComment", "<!-- <hidden a=\"1\"> -->"sv, 0, "hidden", "hidden", "hidden a=\"1\"", "",
     "a", "1", false},
    {"CommentAndClosingTagsPassedOver", "<!--c--></x><?pi?><![CDATA[d]]><Real>r</Real>"sv, 0,
     "Real", "Real", "Real", "r", "", "", false},
    {"TagInsideAttributeValue", "<A t=\"<B>\">v</A>"sv, 1, "B", "B", "B", "", "", "", false},
    {"ContentEndsInsideName", "<Respo"sv, 0, "", "", "", "", "", "", true},
    {"ContentEndsInsideAttributes", "<Resp a=\"1\""sv, 0, "Resp", "Resp", "Resp a=\"1\"", "", "a",
     "1", true},
    {"LessThanAsLastByte", "text<"sv, 0, "", "", "", "", "", "", true},
    {"NoTagAtAll", "plain text > only"sv, 0, "", "", "", "", "", "", true},
    {"NextTagPastLastTag", "<a>1</a>"sv, 1, "", "", "", "", "", "", true},
    {"TwoColonsKeepAllAfterFirst", "<a:b:c>v</a:b:c>"sv, 0, "b:c", "a:b:c", "a:b:c", "v", "", "",
     false},
    {"NameEndingInColon", "<a:>v</a:>"sv, 0, "", "a:", "a:", "", "", "", false},
    {"EmptyNameAfterLessThan", "< a>v</ a>"sv, 0, "", "", " a", "", "", "", false},
    {"ExtendedNameStopsAtZeroByte", "<a b=\"1\0\">v</a>"sv, 0, "a", "a", "a b=\"1", "v", "b", "",
     false},
    {"ValueSearchStopsAtZeroByte", "<a>v\0</a>"sv, 0, "a", "a", "a", "", "", "", false},
    {"ZeroByteRightAfterClosingName", "<a>v</a\0"sv, 0, "a", "a", "a", "v", "", "", false},
    {"CaseSensitiveNames", "<Item>v</item></Item>"sv, 0, "Item", "Item", "Item", "v</item>", "", "",
     false},
};

// Holds no state; it only binds TTagCase as the parameter type for TEST_P.
class TagCaseTest : public testing::TestWithParam<TTagCase> {};

TEST_P(TagCaseTest, CutsNamesValueAndAttribute) {
  const TTagCase &c = GetParam();
  TUPnP_XmlStream stream;
  Fill(stream, Bytes(c.Content));
  stream.ResetParser();
  for (int i = 0; i < c.NextCount; ++i)
    stream.NextTag();

  // The calls follow the member order of TTagCase, so the name is cut before Eof is asked.
  EXPECT_EQ(stream.FullTagName(), c.FullTagName);
  EXPECT_EQ(stream.TagName(), c.TagName);
  EXPECT_EQ(stream.ExtendedTagName(), c.ExtendedTagName);
  EXPECT_EQ(stream.TagValue(), c.TagValue);
  EXPECT_EQ(stream.TagAttributeValue(c.AttName), c.AttValue);
  EXPECT_EQ(stream.GetTagAttributeValue(c.AttName), c.AttValue);
  // For ContentEndsInsideName, Eof turns true only because the cut of "Respo" above ran off the
  // end.
  EXPECT_EQ(stream.Eof(), c.Eof);
  // Reading never changes the content or the stream position.
  EXPECT_EQ(stream.Data(), Bytes(c.Content));
  // Fill left pos() at the end of the content, and none of the reads may move it.
  EXPECT_EQ(stream.pos(), stream.size());
}

INSTANTIATE_TEST_SUITE_P(Reader, TagCaseTest, testing::ValuesIn(TagCases),
                         [](const testing::TestParamInfo<TTagCase> &AInfo) {
                           // gtest uses this as the test name, so every Name must be distinct and
                           // made of letters, digits and underscores.
                           return std::string(AInfo.param.Name);
                         });

// An answer of the kind the web service gives, walked the way its readers do.
const char *const PlaylistAnswer =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
    "<Response Status=\"OK\">\r\n"
    "<Item Name=\"Key\">1042</Item>\r\n"
    "<Item Name=\"Name\">Caf\xC3\xA9 &amp; Bar</Item>\r\n"
    "<Item Name=\"Empty\"/>\r\n"
    "<Item Name=\"Duration\">245.5</Item>\r\n"
    "</Response>\r\n";

TEST(XmlReader, WalksAnswerTagByTag) {
  TUPnP_XmlStream stream;
  Fill(stream, PlaylistAnswer);
  stream.ResetParser();
  QList<QByteArray> seen;
  // The first tag is Response, because the declaration is skipped. Closing tags never become the
  // current tag, so exactly five entries are collected.
  while (!stream.Eof()) {
    if (stream.TagName() == "Item")
      seen << stream.TagAttributeValue("Name") + "=" + stream.TagValue();
    else
      seen << stream.TagName();
    stream.NextTag();
  }
  const QList<QByteArray> expected{"Response", "Key=1042", "Name=Caf\xC3\xA9 &amp; Bar",
                                   "Empty=", "Duration=245.5"};
  EXPECT_EQ(seen, expected);
}

TEST(XmlReader, GotoTagName) {
  struct TCase {
    const char *Wanted;
    bool Found;
    bool Stays; // the current tag itself is tested first
    QByteArray Value;
  };
  // Response is the current tag after ResetParser, so it is found without moving, and its value is
  // all of its inner text. "item" fails because names are compared case-sensitively.
  const TCase cases[] = {
      {"Response", true, true,
       "\r\n<Item Name=\"Key\">1042</Item>\r\n<Item Name=\"Name\">Caf\xC3\xA9 "
       "&amp; Bar</Item>\r\n<Item Name=\"Empty\"/>\r\n<Item "
       "Name=\"Duration\">245.5</Item>\r\n"},
      {"Item", true, false, "1042"},
      {"Missing", false, false, ""},
      {"item", false, false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Wanted);
    TUPnP_XmlStream stream;
    Fill(stream, PlaylistAnswer);
    stream.ResetParser();
    const qint32 first = stream.TokenStart();
    EXPECT_EQ(stream.GotoTagName(c.Wanted), c.Found);
    // A failed search leaves the reader at the end rather than where it started.
    EXPECT_EQ(stream.Eof(), !c.Found);
    EXPECT_EQ(stream.TokenStart() == first, c.Stays);
    EXPECT_EQ(stream.TagName(), c.Found ? QByteArray(c.Wanted) : QByteArray());
    EXPECT_EQ(stream.TagValue(), c.Value);
  }
}

TEST(XmlReader, GotoTagNameFindsSuccessiveTags) {
  TUPnP_XmlStream stream;
  Fill(stream, PlaylistAnswer);
  stream.ResetParser();
  QList<QByteArray> names;
  // The NextTag below is needed because GotoTagName tests the current tag first; without it the
  // loop would keep finding the same Item.
  while (stream.GotoTagName("Item")) {
    names << stream.TagAttributeValue("Name");
    stream.NextTag();
  }
  EXPECT_EQ(names, (QList<QByteArray>{"Key", "Name", "Empty", "Duration"}));
  EXPECT_TRUE(stream.Eof());
}

TEST(XmlReader, TokenStartAndMoveParserRoundTrip) {
  TUPnP_XmlStream stream;
  Fill(stream, PlaylistAnswer);
  stream.ResetParser();
  ASSERT_TRUE(stream.GotoTagName("Item"));
  stream.NextTag();
  // The mark is the start of the second Item, the one named "Name".
  const qint32 mark = stream.TokenStart();
  const QByteArray name = stream.TagAttributeValue("Name");
  const QByteArray value = stream.TagValue();
  ASSERT_EQ(name, "Name");

  while (!stream.Eof())
    stream.NextTag();
  // Moving back after reaching the end clears Eof and the cached texts, so all three reads are cut
  // afresh at the mark.
  stream.MoveParser(mark);
  EXPECT_FALSE(stream.Eof());
  EXPECT_EQ(stream.TokenStart(), mark);
  EXPECT_EQ(stream.TagName(), "Item");
  EXPECT_EQ(stream.TagAttributeValue("Name"), name);
  EXPECT_EQ(stream.TagValue(), value);
}

TEST(XmlReader, MoveParserCutsNameAtExactOffset) {
  TUPnP_XmlStream stream;
  Fill(stream, "<abc>v</abc>");
  // Offset 2 in "<abc>v</abc>" is the "b", so the cut gives "bc".
  stream.MoveParser(2); // inside the name: no scanning back to its start
  EXPECT_EQ(stream.TagName(), "bc");
  stream.MoveParser(0); // the "<" itself is no name byte
  // At offset 0 the cut takes the "<" along with the name, giving "<abc".
  EXPECT_EQ(stream.TagName(), "<abc");
  EXPECT_EQ(stream.FullTagValue(), "");
}

TEST(XmlReader, MoveParserOutsideContent) {
  // 12 is exactly the content size and 13 is one past it, so both count as outside, like the
  // larger offsets.
  const qint32 positions[] = {
      12, 13, 1000, std::numeric_limits<qint32>::max(), -1, std::numeric_limits<qint32>::min()};
  for (const qint32 position : positions) {
    SCOPED_TRACE(position);
    TUPnP_XmlStream stream;
    Fill(stream, "<abc>v</abc>");
    stream.MoveParser(position);
    // Offsets at or past the end give Eof. Negative ones are clamped to 0 and read the first tag.
    if (position >= 0) {
      EXPECT_TRUE(stream.Eof());
      EXPECT_EQ(stream.TagName(), "");
    } else {
      // A negative offset is taken as the start of the content.
      EXPECT_EQ(stream.TokenStart(), 0);
      EXPECT_EQ(stream.TagName(), "<abc");
    }
    EXPECT_EQ(stream.TagValue(), "");
    EXPECT_EQ(stream.FullTagValue(), "");
    // From offset 0 the only later tag is "</abc>", which NextTag passes over. Either way both
    // calls end at Eof.
    stream.NextTag();
    stream.NextPeer();
    EXPECT_TRUE(stream.Eof());
  }
}

TEST(XmlReader, EofStaysTrueAfterNameRanOffTheEnd) {
  TUPnP_XmlStream stream;
  Fill(stream, "<a>1</a><b");
  stream.ResetParser();
  // The cursor now stands on "<b", and Eof stays false until a cut actually reaches the end.
  stream.NextTag();
  EXPECT_FALSE(stream.Eof());
  EXPECT_EQ(stream.TagName(), "");
  // Cutting "b" ran off the data, and from here Eof stays true; NextTag does not clear it.
  EXPECT_TRUE(stream.Eof());
  stream.NextTag();
  EXPECT_TRUE(stream.Eof());
  stream.ResetParser(); // the cursor moved: the end test starts afresh
  EXPECT_FALSE(stream.Eof());
  EXPECT_EQ(stream.TagName(), "a");
}

TEST(XmlReader, FullTagValue) {
  struct TCase {
    const char *Name;
    std::string_view Content;
    int NextCount;
    QByteArray Expected;
  };
  // The expected text runs from the start tag's "<" through the closing tag's ">". When that ">"
  // is missing it runs to the end, as in ClosingBracketMissing. Empty-element tags, unterminated
  // elements and Eof give "".
  const TCase cases[] = {
      {"Element", "x<a k=\"1\">v<b/></a>y"sv, 0, "<a k=\"1\">v<b/></a>"},
      {"Prefixed", "<p:a>v</p:a >y"sv, 0, "<p:a>v</p:a >"},
      {"ClosingBracketMissing", "<a>v</a\r\n"sv, 0, "<a>v</a\r\n"},
      {"EmptyElementTag", "<a/>"sv, 0, ""},
      {"EmptyElementAfterClosedOne", "<a><b/></a>"sv, 1, ""},
      {"Unterminated", "<a>v"sv, 0, ""},
      {"AtEof", "<a>v</a>"sv, 1, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TUPnP_XmlStream stream;
    Fill(stream, Bytes(c.Content));
    stream.ResetParser();
    for (int i = 0; i < c.NextCount; ++i) {
      stream.TagValue(); // leaves fTagEnd at this element's closing tag
      stream.NextTag();
    }
    EXPECT_EQ(stream.FullTagValue(), c.Expected);
  }
}

TEST(XmlReader, NextPeerSkipsChildren) {
  TUPnP_XmlStream stream;
  Fill(stream, "<r><a><x>1</x><y/></a><b>2</b><c/><d>3</d><e>");
  stream.ResetParser();
  stream.NextTag();
  QList<QByteArray> peers;
  qint32 previous = -1;
  while (!stream.Eof()) {
    // NextPeer must only move forward, so each start offset is strictly larger than the last.
    EXPECT_GT(stream.TokenStart(), previous);
    previous = stream.TokenStart();
    peers << stream.TagName();
    stream.NextPeer();
  }
  // "c" has no closing tag, and "e" none either: both go on as NextTag does.
  EXPECT_EQ(peers, (QList<QByteArray>{"a", "b", "c", "d", "e"}));
}

TEST(XmlReader, NextPeerWithStaleTagEndDoesNotGoBack) {
  TUPnP_XmlStream stream;
  Fill(stream, "<a>1</a><b><c/><d>2</d></b>");
  stream.ResetParser();
  EXPECT_EQ(stream.TagValue(), "1");
  // The end found for "a", kept to check that NextPeer does not jump back to it.
  const qint32 staleEnd = stream.TagEnd();
  stream.NextTag();
  stream.NextTag();
  ASSERT_EQ(stream.TagName(), "c");
  const qint32 before = stream.TokenStart();
  // "c" is an empty-element tag, so NextPeer has no closing tag to skip to and moves on to "d" as
  // NextTag would.
  stream.NextPeer();
  EXPECT_EQ(stream.TagEnd(), staleEnd); // no closing tag for "c": fTagEnd kept
  EXPECT_GT(stream.TokenStart(), before);
  EXPECT_EQ(stream.TagName(), "d");
}

TEST(XmlReader, TagEndKeptWhenNoClosingTagFound) {
  TUPnP_XmlStream stream;
  Fill(stream, "<a>1</a><b>open");
  stream.ResetParser();
  // Before any value is searched, TagEnd is 0.
  EXPECT_EQ(stream.TagEnd(), 0);
  stream.TagValue();
  // "<a>1" is four bytes, so the closing "</a>" begins at offset 4.
  EXPECT_EQ(stream.TagEnd(), 4);
  stream.NextTag();
  // "b" has no closing tag, so its search fails and TagEnd keeps the 4 found for "a".
  EXPECT_EQ(stream.TagValue(), "");
  EXPECT_EQ(stream.TagEnd(), 4);
}

TEST(XmlReader, ValuesOfEveryTagInOneWalk) {
  // Each element's value is searched from its own start tag, whatever the
  // searches for earlier elements found or missed.
  struct TCase {
    const char *Name;
    std::string_view Content;
    QList<QByteArray> Values;
  };
  // AllUnclosed gives "" for every tag. In ZeroByteBetween the zero byte stops only the first
  // search, and the second F finds its own "</F>". In PrefixedAndPlain, "p:F" closes only at
  // "</p:F>".
  const TCase cases[] = {
      {"UnclosedThenClosed",
       "<F>a<F>b<G>c</G><F>d</F>"sv,
       {"a<F>b<G>c</G><F>d", "b<G>c</G><F>d", "c", "d"}},
      {"AllUnclosed", "<F>a<F>b<F>c"sv, {"", "", ""}},
      {"ZeroByteBetween", "<F>a\0</F><F>b</F>"sv, {"", "b"}},
      {"ZeroByteInsideLaterValue", "<F>a<F>b\0</F>"sv, {"", ""}},
      {"PrefixedAndPlain", "<p:F>1<F>2</F></p:F>"sv, {"1<F>2</F>", "2"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TUPnP_XmlStream stream;
    Fill(stream, Bytes(c.Content));
    stream.ResetParser();
    QList<QByteArray> values;
    while (!stream.Eof()) {
      values << stream.TagValue();
      stream.NextTag();
    }
    EXPECT_EQ(values, c.Values);
  }
}

TEST(XmlReader, ClosingTagWrittenLaterIsFound) {
  TUPnP_XmlStream stream;
  Fill(stream, "<F>x");
  stream.ResetParser();
  // The failed search is cached for this position.
  EXPECT_EQ(stream.TagValue(), "");
  Fill(stream, "</F>");
  // Moving to the same offset drops that cached miss, so the search runs again and sees the
  // appended "</F>".
  stream.MoveParser(stream.TokenStart());
  EXPECT_EQ(stream.TagValue(), "x");
  EXPECT_EQ(stream.FullTagValue(), "<F>x</F>");
}

TEST(XmlReader, CachedTextsCutOncePerPosition) {
  using F = TPropertyAvailableFlag;
  TUPnP_XmlStream stream;
  Fill(stream, "<Item Name=\"Key\">old</Item><Next>n</Next>");
  stream.ResetParser();
  EXPECT_TRUE(stream.PropertyAvailableFlags().IsEmpty());

  EXPECT_EQ(stream.TagName(), "Item");
  EXPECT_EQ(stream.PropertyAvailableFlags(), TPropertyAvailableFlags{F::paTagName});
  // paTagName is bit 3 and paTagValue is bit 2 of Bits().
  EXPECT_EQ(stream.PropertyAvailableFlags().Bits(), 1u << 3);
  EXPECT_EQ(stream.TagValue(), "old");
  EXPECT_EQ(stream.PropertyAvailableFlags(),
            (TPropertyAvailableFlags{F::paTagName, F::paTagValue}));
  EXPECT_EQ(stream.PropertyAvailableFlags().Bits(), (1u << 3) | (1u << 2));

  // Overwrite the tag in place: the cached texts still answer for this position.
  ASSERT_TRUE(stream.seek(0));
  // The replacement is 27 bytes, the same length as the original tag, so "<Next>n</Next>" after it
  // is untouched.
  ASSERT_EQ(stream.write("<Ztem Name=\"Abc\">new</Ztem>"), 27);
  EXPECT_EQ(stream.TagName(), "Item");
  EXPECT_EQ(stream.FullTagName(), "Item");
  EXPECT_EQ(stream.ExtendedTagName(), "Item Name=\"Key\"");
  // All four answers come from the cache filled before the overwrite, not from the new bytes.
  EXPECT_EQ(stream.TagValue(), "old");

  // Moving the cursor drops the cache: the same position is cut afresh.
  stream.MoveParser(stream.TokenStart());
  EXPECT_TRUE(stream.PropertyAvailableFlags().IsEmpty());
  EXPECT_EQ(stream.TagName(), "Ztem");
  EXPECT_EQ(stream.TagAttributeValue("Name"), "Abc");
  EXPECT_EQ(stream.TagValue(), "new");

  // NextTag empties the flags just as MoveParser does.
  stream.NextTag();
  EXPECT_TRUE(stream.PropertyAvailableFlags().IsEmpty());
  EXPECT_EQ(stream.TagName(), "Next");
}

TEST(XmlReader, Clear) {
  TUPnP_XmlStream stream;
  Fill(stream, PlaylistAnswer);
  stream.ResetParser();
  ASSERT_TRUE(stream.GotoTagName("Item"));
  ASSERT_EQ(stream.TagValue(), "1042");
  const qint32 tagEnd = stream.TagEnd();
  ASSERT_GT(tagEnd, 0);

  // Clear empties the content and resets both pos() and the cursor. The device stays open for new
  // writes.
  stream.Clear();
  EXPECT_EQ(stream.size(), 0);
  EXPECT_EQ(stream.pos(), 0);
  EXPECT_EQ(stream.TokenStart(), 0);
  EXPECT_TRUE(stream.PropertyAvailableFlags().IsEmpty());
  EXPECT_EQ(stream.TagEnd(), tagEnd); // left alone
  EXPECT_TRUE(stream.Eof());
  EXPECT_EQ(stream.TagName(), "");
  EXPECT_EQ(stream.FullTagName(), "");
  EXPECT_EQ(stream.ExtendedTagName(), "");
  EXPECT_EQ(stream.TagValue(), "");
  EXPECT_EQ(stream.FullTagValue(), "");
  EXPECT_EQ(stream.TagAttributeValue("Name"), "");
  EXPECT_EQ(stream.AsText(), "");
  EXPECT_TRUE(stream.isOpen());
}

TEST(XmlReader, AsTextIsAnIndependentCopy) {
  TUPnP_XmlStream stream;
  Fill(stream, "<a>1</a>");
  const QByteArray text = stream.AsText();
  // Writing after AsText must not change the copy already returned; the new tag is appended at
  // pos(), the end.
  stream.WriteTagAndValue("b", "2");
  EXPECT_EQ(text, "<a>1</a>");
  EXPECT_EQ(stream.AsText(), "<a>1</a><b>2</b>");
}

// The stream as a QIODevice, the way a body writer and a reader use it.
TEST(XmlStreamDevice, OpenForReadWriteAndSeekable) {
  // The stream is open for reading and writing from construction, with no open() call.
  TUPnP_XmlStream stream;
  EXPECT_TRUE(stream.isOpen());
  EXPECT_TRUE(stream.isReadable());
  EXPECT_TRUE(stream.isWritable());
  EXPECT_FALSE(stream.isSequential());
  EXPECT_EQ(stream.size(), 0);

  // Writes through the QIODevice base land in the same content as the stream's own writes.
  QIODevice &device = stream;
  EXPECT_EQ(device.write("hello "), 6);
  EXPECT_EQ(device.write(QByteArray("world")), 5);
  EXPECT_EQ(device.pos(), 11);
  EXPECT_EQ(stream.Data(), "hello world");
  EXPECT_TRUE(device.atEnd());

  ASSERT_TRUE(device.seek(6));
  // An overwrite inside the content moves pos() by one and leaves the size at 11.
  EXPECT_EQ(device.write("W"), 1);
  EXPECT_EQ(device.pos(), 7);
  EXPECT_EQ(device.size(), 11);
  EXPECT_EQ(stream.AsText(), "hello World");

  ASSERT_TRUE(device.seek(0));
  EXPECT_EQ(device.read(5), "hello");
  EXPECT_EQ(device.readAll(), " World");
  // At the end a read gives an empty array rather than failing.
  EXPECT_EQ(device.read(1), "");

  // Offset 12 is past the 11 bytes, and -1 is below zero; both refusals leave pos() at 11.
  EXPECT_FALSE(device.seek(12)); // no gaps in the content
  EXPECT_FALSE(device.seek(-1));
  EXPECT_EQ(device.pos(), 11);
}

TEST(XmlStreamDevice, RefusesWritesBeyondTheSizeLimit) {
  // MaxSize is the largest qint32.
  EXPECT_EQ(TUPnP_XmlStream::MaxSize, 2147483647);
  TUPnP_XmlStream unlimited(TUPnP_XmlStream::MaxSize + 1000);
  // A limit asked for above MaxSize is clamped down to it.
  EXPECT_EQ(unlimited.SizeLimit(), TUPnP_XmlStream::MaxSize);

  TUPnP_XmlStream stream(10);
  EXPECT_EQ(stream.write("12345678"), 8);
  // 8 + 3 = 11 bytes would pass the limit of 10, so the whole write is refused and none of it is
  // kept.
  EXPECT_EQ(stream.write("abc"), -1); // would reach 11 bytes: nothing written
  EXPECT_FALSE(stream.errorString().isEmpty());
  EXPECT_EQ(stream.AsText(), "12345678");
  EXPECT_FALSE(stream.WriteTagStart("x")); // "<x>" is three bytes
  EXPECT_EQ(stream.AsText(), "12345678");
  // "\r\n" brings the size to exactly 10, which the limit still allows.
  EXPECT_TRUE(stream.WriteNewLine());
  EXPECT_EQ(stream.AsText(), "12345678\r\n");
  ASSERT_TRUE(stream.seek(0));
  EXPECT_EQ(stream.write("ABCDEFGHIJ"), 10); // overwriting within the limit is fine
  // At pos() 10, one more byte would make 11.
  EXPECT_EQ(stream.write("K"), -1);
  EXPECT_EQ(stream.AsText(), "ABCDEFGHIJ");

  QBuffer big;
  big.setData(QByteArray(20, 'x'));
  ASSERT_TRUE(big.open(QIODevice::ReadOnly));
  stream.Clear();
  // The 20-byte source is refused as a whole, leaving the cleared stream empty.
  EXPECT_FALSE(stream.WriteStream(big));
  EXPECT_EQ(stream.size(), 0);
}

} // namespace

TEST(XmlReader, NestedElementsClosingAtOneFarTagEachReadUpToIt) {
  // Every start tag's value runs to the one closing tag at the end (nesting is
  // not counted); the remembered search gives each the same answer as a scan.
  TUPnP_XmlStream stream;
  // The first F's value stops at the first "</F>", giving "1<F>2<b>x</b><F>3".
  Fill(stream, "<a><F>1<F>2<b>x</b><F>3</F><F>4</F>");
  stream.ResetParser();
  QList<QByteArray> values;
  QList<QByteArray> views;
  // A do-while looks at the first tag, "a", before any Eof test; its value is not collected.
  do {
    if (stream.TagName() == "F") {
      values.append(stream.TagValue());
      // The view must give the same bytes as TagValue, and toByteArray copies them before the
      // cursor moves.
      views.append(stream.TagValueView().toByteArray());
    }
    stream.NextTag();
  } while (!stream.Eof());
  const QList<QByteArray> expected = {"1<F>2<b>x</b><F>3", "2<b>x</b><F>3", "3", "4"};
  EXPECT_EQ(values, expected);
  EXPECT_EQ(views, expected);
}
