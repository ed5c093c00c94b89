// The write operations of TUPnP_XmlStream: the exact bytes of each operation,
// writing at the stream position, and copying another stream.
#include "UPnP_XmlStreamer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QTemporaryFile>

#include <functional>
#include <ostream>
#include <string_view>

// Lets gtest print QByteArray values in failure messages; argument-dependent lookup finds it
// because QByteArray lives in the global namespace.
void PrintTo(const QByteArray &AText, std::ostream *AOut);

namespace {

// One table row: Name becomes the test's name suffix, Write runs the writes and returns false at
// the first failure, and Expected holds the exact bytes.
struct TWriteCase {
  const char *Name;
  std::function<bool(TUPnP_XmlStream &)> Write;
  QByteArray Expected;
};

const QList<QByteArray> NoTexts;

const TWriteCase WriteCases[] = {
    {"ValuesInOrder",
     [](auto &s) {
       // Values are joined with no separator and an empty one adds nothing: "<a" + " b" + "/>"
       // gives "<a b/>".
       return s.WriteValues({"<a", "", " b", "/>"});
     },
     "<a b/>"},
    {"NoValues", [](auto &s) { return s.WriteValues({}); }, ""},
    {"OnlyEmptyValues",
     [](auto &s) {
       return s.WriteValues({"", ""});
     },
     ""},
    {"TagStart", [](auto &s) { return s.WriteTagStart("Field"); }, "<Field>"},
    {"TagStartPrefixed", [](auto &s) { return s.WriteTagStart("ov:Field"); }, "<ov:Field>"},
    {"TagEnd", [](auto &s) { return s.WriteTagEnd("Field"); }, "</Field>"},
    {"TagAndValue", [](auto &s) { return s.WriteTagAndValue("Name", "Caf\xC3\xA9"); },
     "<Name>Caf\xC3\xA9</Name>"},
    {"TagAndEmptyValueIsNoEmptyElementTag", [](auto &s) { return s.WriteTagAndValue("a", ""); },
     "<a></a>"},
    {"ValueWrittenUnescaped", [](auto &s) { return s.WriteTagAndValue("v", "<&\">'"); },
     "<v><&\">'</v>"},
    {"StartWithAttributeTexts",
     [](auto &s) {
       // Each attribute text gets one leading space and is written as given, even an empty one,
       // which is how "<F >" comes about.
       return s.WriteTagStartAndAttributes("F", {"Name=\"Key\"", "x='1'"});
     },
     "<F Name=\"Key\" x='1'>"},
    {"StartWithNoAttributeTextsIsTagStart",
     [](auto &s) { return s.WriteTagStartAndAttributes("F", NoTexts); }, "<F>"},
    {"StartWithEmptyAttributeText", [](auto &s) { return s.WriteTagStartAndAttributes("F", {""}); },
     "<F >"},
    {"StartWithNamesAndValues",
     [](auto &s) {
       // Names and values pair by index, each written as a space, the name, =" and the value, then
       // a closing quote.
       return s.WriteTagStartAndAttributes("F", {"Name", "Type"}, {"Key", "1"});
     },
     "<F Name=\"Key\" Type=\"1\">"},
    {"StartSkipsEmptyValueEmptyNameAndMissingValue",
     [](auto &s) {
       // Traced by index: a has an empty value, the second name is empty, c=3 is written, and d
       // and e have no value, so only c="3" remains.
       return s.WriteTagStartAndAttributes("F", {"a", "", "c", "d", "e"}, {"", "2", "3"});
     },
     "<F c=\"3\">"},
    {"StartIgnoresExtraValues",
     [](auto &s) {
       // Values past the last name are dropped.
       return s.WriteTagStartAndAttributes("F", {"a"}, {"1", "2", "3"});
     },
     "<F a=\"1\">"},
    {"StartWithNoNames", [](auto &s) { return s.WriteTagStartAndAttributes("F", NoTexts, {"1"}); },
     "<F>"},
    {"AttributeValueWrittenUnescaped",
     [](auto &s) { return s.WriteTagStartAndAttributes("F", {"a"}, {"x\"<&"}); },
     "<F a=\"x\"<&\">"},
    {"ElementWithAttributeTexts",
     [](auto &s) { return s.WriteTagAttributesAndValue("Item", {"Name=\"Key\""}, "42"); },
     "<Item Name=\"Key\">42</Item>"},
    {"ElementWithNoAttributeTexts",
     [](auto &s) { return s.WriteTagAttributesAndValue("Item", NoTexts, ""); }, "<Item></Item>"},
    {"ElementWithNamesAndValues",
     [](auto &s) {
       // The pair Skip with an empty value is dropped as in the start-tag overload, and then the
       // element text and end tag follow.
       return s.WriteTagAttributesAndValue("Item", {"Name", "Skip"}, {"Key", ""}, "42");
     },
     "<Item Name=\"Key\">42</Item>"},
    {"Line", [](auto &s) { return s.WriteLN("text"); }, "text\r\n"},
    {"EmptyLine", [](auto &s) { return s.WriteLN(""); }, "\r\n"},
    {"NewLine", [](auto &s) { return s.WriteNewLine(); }, "\r\n"},
    {"Sequence",
     [](auto &s) {
       // The && chain stops at the first failed write; only WriteLN and WriteNewLine add CR LF, so
       // the tags otherwise follow each other directly.
       return s.WriteLN("<?xml version=\"1.0\"?>") && s.WriteTagStart("Response") &&
              s.WriteTagAttributesAndValue("Item", {"Name"}, {"Key"}, "1") && s.WriteNewLine() &&
              s.WriteTagEnd("Response");
     },
     "<?xml version=\"1.0\"?>\r\n<Response><Item Name=\"Key\">1</Item>\r\n</Response>"},
};

class WriteCaseTest : public testing::TestWithParam<TWriteCase> {};

TEST_P(WriteCaseTest, WritesExactBytes) {
  const TWriteCase &c = GetParam();
  TUPnP_XmlStream stream;
  ASSERT_TRUE(c.Write(stream));
  EXPECT_EQ(stream.AsText(), c.Expected);
  EXPECT_EQ(stream.pos(), c.Expected.size());

  // Written after existing content, the same bytes follow it.
  TUPnP_XmlStream appended;
  // A raw QIODevice write moves the position to 3, so the case's writes must start there rather
  // than at 0.
  ASSERT_EQ(appended.write("pre"), 3);
  ASSERT_TRUE(c.Write(appended));
  EXPECT_EQ(appended.AsText(), "pre" + c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Writer, WriteCaseTest, testing::ValuesIn(WriteCases),
                         [](const testing::TestParamInfo<TWriteCase> &AInfo) {
                           // The case names serve as gtest test names, so each must be unique and
                           // made only of letters, digits or underscores.
                           return std::string(AInfo.param.Name);
                         });

TEST(XmlWriter, ClearThenTagStartGivesThreeBytes) {
  TUPnP_XmlStream stream;
  ASSERT_TRUE(stream.WriteTagAndValue("Response", "long enough content"));
  // Clear must reset both the content and the position: the earlier 40 bytes are gone and the
  // three new ones start at offset 0.
  stream.Clear();
  ASSERT_TRUE(stream.WriteTagStart("a"));
  EXPECT_EQ(stream.size(), 3);
  EXPECT_EQ(stream.AsText(), "<a>");
}

TEST(XmlWriter, WritesAtThePosition) {
  TUPnP_XmlStream stream;
  ASSERT_TRUE(stream.WriteTagAndValue("a", "12345"));
  ASSERT_TRUE(stream.seek(3));
  // Writing overwrites rather than inserts: "ab" replaces "12" at offsets 3 and 4, and the length
  // stays 12.
  ASSERT_TRUE(stream.WriteValues({"ab"}));
  EXPECT_EQ(stream.AsText(), "<a>ab345</a>");
  EXPECT_EQ(stream.pos(), 5);
  // Offset 10 is the "a" of "</a>"; the six bytes of "</abc>" cover offsets 10 to 15, so the
  // content grows from 12 to 16 bytes.
  ASSERT_TRUE(stream.seek(10));
  ASSERT_TRUE(stream.WriteTagEnd("abc")); // overwrites "a>" and extends
  EXPECT_EQ(stream.AsText(), "<a>ab345</</abc>");
}

TEST(XmlWriter, LeavesTheReaderAlone) {
  TUPnP_XmlStream stream;
  ASSERT_TRUE(stream.WriteTagAndValue("a", "1"));
  // After ResetParser the reader stands on the first tag, and its token start and flags are kept
  // for comparison after the writes.
  stream.ResetParser();
  ASSERT_EQ(stream.TagName(), "a");
  const qint32 cursor = stream.TokenStart();
  const TPropertyAvailableFlags flags = stream.PropertyAvailableFlags();

  ASSERT_TRUE(stream.WriteTagAndValue("b", "2"));
  ASSERT_TRUE(stream.WriteNewLine());
  EXPECT_EQ(stream.TokenStart(), cursor);
  EXPECT_EQ(stream.PropertyAvailableFlags(), flags);
  EXPECT_EQ(stream.TagName(), "a");

  // The bytes appended after the reset are visible to the reader: the next tag is the written "b"
  // with its value.
  stream.NextTag();
  EXPECT_EQ(stream.TagName(), "b");
  EXPECT_EQ(stream.TagValue(), "2");
}

TEST(XmlWriter, WriteStream) {
  QBuffer empty;
  ASSERT_TRUE(empty.open(QIODevice::ReadOnly));
  QBuffer source;
  source.setData("<Item>1</Item>");
  ASSERT_TRUE(source.open(QIODevice::ReadOnly));
  ASSERT_TRUE(source.seek(6)); // rewound before the copy

  TUPnP_XmlStream stream;
  ASSERT_TRUE(stream.WriteStream(empty));
  EXPECT_EQ(stream.size(), 0);
  ASSERT_TRUE(stream.WriteStream(source));
  EXPECT_TRUE(source.atEnd());
  // The source is at its end after the first copy, yet the second copy again gives all 14 bytes.
  ASSERT_TRUE(stream.WriteStream(source));
  EXPECT_EQ(stream.AsText(), "<Item>1</Item><Item>1</Item>");

  // A real file as the source.
  QTemporaryFile file;
  ASSERT_TRUE(file.open());
  ASSERT_EQ(file.write("<f/>"), 4);
  ASSERT_TRUE(stream.WriteStream(file));
  EXPECT_EQ(file.pos(), 4);
  EXPECT_EQ(stream.AsText(), "<Item>1</Item><Item>1</Item><f/>");

  // Its own content: read whole first, then appended.
  TUPnP_XmlStream self;
  ASSERT_TRUE(self.WriteTagStart("x"));
  ASSERT_TRUE(self.WriteStream(self));
  EXPECT_EQ(self.AsText(), "<x><x>");

  // A source that cannot be read writes nothing.
  QBuffer writeOnly;
  ASSERT_TRUE(writeOnly.open(QIODevice::WriteOnly));
  EXPECT_FALSE(stream.WriteStream(writeOnly));
  // The failed copy leaves the 32 bytes from before: 14 + 14 + 4.
  EXPECT_EQ(stream.size(), 32);
}

TEST(XmlWriter, WrittenElementsReadBack) {
  TUPnP_XmlStream stream;
  ASSERT_TRUE(stream.WriteTagStartAndAttributes("Response", {"Status"}, {"OK"}));
  const QList<QByteArray> keys{"Key", "Name", "Media Type"};
  const QList<QByteArray> values{"1042", "Song", "Audio"};
  for (qsizetype i = 0; i < keys.size(); ++i)
    ASSERT_TRUE(stream.WriteTagAttributesAndValue("Field", {"Name"}, {keys[i]}, values[i]));
  ASSERT_TRUE(stream.WriteTagEnd("Response"));

  stream.ResetParser();
  // The reset reader stands on Response, so its Status attribute can be read without moving.
  EXPECT_EQ(stream.TagAttributeValue("Status"), "OK");
  QList<QByteArray> readKeys, readValues;
  while (stream.GotoTagName("Field")) {
    readKeys << stream.TagAttributeValue("Name");
    readValues << stream.TagValue();
    // Moves on from the current Field so the next GotoTagName search starts after it; the loop
    // ends when no Field is left.
    stream.NextPeer();
  }
  EXPECT_EQ(readKeys, keys);
  EXPECT_EQ(readValues, values);
}

} // namespace
