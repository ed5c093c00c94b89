// The grammar readers of the extended checks: contentFeatures.dlna.org, npt
// time seek values, the status line, Content-Range, Content-Length, media
// types and multipart/byteranges bodies; each a table of well-formed and
// malformed inputs.

#include "ContentFeatures.h"
#include "GrammarBasics.h"
#include "HttpGrammar.h"
#include "NptRange.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// gtest messages take std::string; this shortens the conversions below.
std::string Std(const QString &AText) {
  return AText.toStdString();
}

// Every finding and error is bounded, whatever the input's length.
constexpr qsizetype MaxFindingChars = 260;

// Checks both bounds on each finding: at most MaxFindingChars characters and no character below
// U+0020. Line breaks and other controls from the input must therefore come out escaped. DEL is
// not checked here.
void ExpectBounded(const QStringList &AFindings) {
  for (const QString &finding : AFindings) {
    EXPECT_LE(finding.size(), MaxFindingChars) << Std(finding.left(100));
    for (const QChar c : finding)
      EXPECT_GE(c.unicode(), 0x20) << Std(finding.left(100));
  }
}

// QuotedEcho puts the text in double quotes and escapes quote, backslash and controls; Max counts
// content characters before "...", so "abcdef" at 3 gives "abc..." inside the quotes. The byte
// overload reads each byte as Latin-1, so 0xE9 is é and 0x01 becomes \x01.
TEST(GrammarTest, QuotedEchoEscapesAndBounds) {
  const struct {
    QString Text;
    qsizetype Max;
    QString Echo;
  } cases[] = {
      {u"abc"_s, 80, u"\"abc\""_s},
      {u""_s, 80, u"\"\""_s},
      {u"a\"b\\c"_s, 80, u"\"a\\\"b\\\\c\""_s},
      {u"a\r\n\tb"_s, 80, u"\"a\\r\\n\\tb\""_s},
      {QString(QChar(0)) + u"x\x7f"_s, 80, u"\"\\x00x\\x7f\""_s},
      {u"abcdef"_s, 3, u"\"abc...\""_s},
      {QString(100000, u'z'), 80, u"\""_s + QString(80, u'z') + u"...\""_s},
  };
  for (const auto &c : cases)
    EXPECT_EQ(QuotedEcho(QStringView(c.Text), c.Max), c.Echo) << Std(c.Echo);
  EXPECT_EQ(QuotedEcho(QByteArrayView("\x01\xe9z", 3)), u"\"\\x01\u00e9z\""_s);
  EXPECT_EQ(QuotedEcho(QByteArrayView("abcdef"), 2), u"\"ab...\""_s);
}

// Each row pairs a contentFeatures value with what DecodeContentFeatures must report. A malformed
// OP field leaves HasOperations false; a repeated one keeps the first.
TEST(GrammarTest, ContentFeatures) {
  const struct {
    QString Value;
    bool HasOperations;
    bool TimeSeek;
    bool ByteSeek;
    // Empty when no valid DLNA.ORG_CI is present, for example "DLNA.ORG_CI=2" gives none.
    std::optional<bool> Converted;
    // The first eight hex digits of DLNA.ORG_FLAGS as a number. SetFlagNames lists its set bits
    // from bit 31 down: in 0x80800001, bit 31 is sender paced, bit 23 interactive transfer mode,
    // and a bit without a name shows as "bit 0".
    quint32 PrimaryFlags;
    QStringList FlagNames;
    // Matched as substrings. A last entry starting with "..." stands for the summary line of a
    // list that hit its cap.
    QStringList Findings; // each expected finding, as a part of one
    // The number of fields whose names the decoder does not know; a field with no "=" counts here
    // too.
    int UnknownFields;
  } cases[] = {
      // well-formed
      {u"DLNA.ORG_PN=AVC_MP4_BL_CIF15_AAC_520;DLNA.ORG_OP=01;DLNA.ORG_CI=0;"
       "DLNA.ORG_FLAGS=01700000000000000000000000000000"_s,
       true,
       false,
       true,
       false,
       0x01700000,
       {u"streaming transfer mode"_s, u"background transfer mode"_s, u"HTTP connection stalling"_s,
        u"DLNA v1.5"_s},
       {},
       0},
      {u"DLNA.ORG_OP=11;DLNA.ORG_PS=-2,-1/2,1/2,2;DLNA.ORG_CI=1;"
       "DLNA.ORG_FLAGS=FFF00000000000000000000000000000;DLNA.ORG_MAXSP=2.5"_s,
       true,
       true,
       true,
       true,
       0xFFF00000,
       {u"sender paced"_s, u"limited operations time-based seek"_s,
        u"limited operations byte-based seek"_s, u"DLNA play container"_s, u"S0 increasing"_s,
        u"SN increasing"_s, u"RTSP pause"_s, u"streaming transfer mode"_s,
        u"interactive transfer mode"_s, u"background transfer mode"_s,
        u"HTTP connection stalling"_s, u"DLNA v1.5"_s},
       {},
       0},
      {u"DLNA.ORG_OP=10;DLNA.ORG_FLAGS=80800001000000000000000000000000"_s,
       true,
       true,
       false,
       std::nullopt,
       0x80800001,
       {u"sender paced"_s, u"interactive transfer mode"_s, u"bit 0"_s},
       {},
       0},
      {u"*"_s, false, false, false, std::nullopt, 0, {}, {}, 0},
      {u"DLNA.ORG_OP=01;X_VENDOR=abc"_s, true, false, true, std::nullopt, 0, {}, {}, 1},
      // malformed
      {u""_s, false, false, false, std::nullopt, 0, {}, {u"the value is empty"_s}, 0},
      {u"DLNA.ORG_OP=1"_s,
       false,
       false,
       false,
       std::nullopt,
       0,
       {},
       {u"DLNA.ORG_OP must be two binary digits, got \"1\""_s},
       0},
      {u"DLNA.ORG_OP=12;DLNA.ORG_CI=2"_s,
       false,
       false,
       false,
       std::nullopt,
       0,
       {},
       {u"DLNA.ORG_OP must be two binary digits, got \"12\""_s,
        u"DLNA.ORG_CI must be 0 or 1, got \"2\""_s},
       0},
      {u"DLNA.ORG_FLAGS=0170000000000000000000000000000"_s,
       false,
       false,
       false,
       std::nullopt,
       0,
       {},
       {u"DLNA.ORG_FLAGS must be 32 hexadecimal digits, got"_s},
       0},
      {u"DLNA.ORG_FLAGS=0170000000000000000000000000000G"_s,
       false,
       false,
       false,
       std::nullopt,
       0,
       {},
       {u"DLNA.ORG_FLAGS must be 32 hexadecimal digits"_s},
       0},
      {u"DLNA.ORG_FLAGS=01700000000000000000000000000001"_s,
       false,
       false,
       false,
       std::nullopt,
       0x01700000,
       {u"streaming transfer mode"_s, u"background transfer mode"_s, u"HTTP connection stalling"_s,
        u"DLNA v1.5"_s},
       {u"reserved and must be 0"_s},
       0},
      {u"DLNA.ORG_OP=01;DLNA.ORG_OP=10"_s,
       true,
       false,
       true,
       std::nullopt,
       0,
       {},
       {u"DLNA.ORG_OP appears more than once; the first one counts"_s},
       0},
      {u"DLNA.ORG_OP=01;;DLNA.ORG_CI=0;"_s,
       true,
       false,
       true,
       false,
       0,
       {},
       {u"field 2 is empty"_s, u"field 4 is empty"_s},
       0},
      {u"DLNA.ORG_CI=0;DLNA.ORG_OP=01"_s,
       true,
       false,
       true,
       false,
       0,
       {},
       {u"DLNA.ORG_OP comes after DLNA.ORG_CI; the recommended order is PN, OP, PS, CI, FLAGS"_s},
       0},
      {u"dlna.org_op=11"_s,
       true,
       true,
       true,
       std::nullopt,
       0,
       {},
       {u"field name \"dlna.org_op\" should be written DLNA.ORG_OP"_s},
       0},
      {u"DLNA.ORG_OP"_s,
       false,
       false,
       false,
       std::nullopt,
       0,
       {},
       {u"field 1 has no \"=\": \"DLNA.ORG_OP\""_s},
       1},
      {u"DLNA.ORG_PN=;DLNA.ORG_PS=1/;DLNA.ORG_MAXSP=x"_s,
       false,
       false,
       false,
       std::nullopt,
       0,
       {},
       {u"DLNA.ORG_PN must be a profile name"_s, u"DLNA.ORG_PS must be a comma-separated list"_s,
        u"DLNA.ORG_MAXSP must be a decimal number, got \"x\""_s},
       0},
      {u"DLNA.ORG_OP=0\r\n1"_s,
       false,
       false,
       false,
       std::nullopt,
       0,
       {},
       {u"got \"0\\r\\n1\""_s},
       0},
      {u"DLNA.ORG_OP="_s + QString(QChar(0)) + u"1"_s,
       false,
       false,
       false,
       std::nullopt,
       0,
       {},
       {u"got \"\\x001\""_s},
       0},
      {u"DLNA.ORG_OP="_s + QString(100000, u'1'),
       false,
       false,
       false,
       std::nullopt,
       0,
       {},
       {u"DLNA.ORG_OP must be two binary digits, got \"1111"_s},
       0},
      {QString(100000, u';'),
       false,
       false,
       false,
       std::nullopt,
       0,
       {},
       {u"field 1 is empty"_s, u"... and 99986 more findings"_s},
       0},
  };
  // The row's value, cut to 100 characters, labels every failure inside the loop.
  for (const auto &c : cases) {
    SCOPED_TRACE(Std(c.Value.left(100)));
    const TContentFeatures features = DecodeContentFeatures(c.Value);
    EXPECT_EQ(features.HasOperations, c.HasOperations);
    EXPECT_EQ(features.TimeSeek, c.TimeSeek);
    EXPECT_EQ(features.ByteSeek, c.ByteSeek);
    EXPECT_EQ(features.Converted, c.Converted);
    EXPECT_EQ(features.PrimaryFlags, c.PrimaryFlags);
    EXPECT_EQ(features.SetFlagNames, c.FlagNames);
    EXPECT_EQ(features.UnknownFields.size(), c.UnknownFields);
    // A row ending in a summary only checks that the list is full at MaxFindings, since its exact
    // count is not spelled out.
    if (c.Findings.isEmpty() || !c.Findings.last().startsWith(u"..."))
      EXPECT_EQ(features.Findings.size(), c.Findings.size()) << Std(features.Findings.join(u" | "));
    else
      EXPECT_EQ(features.Findings.size(), TContentFeatures::MaxFindings);
    // Each expected text must occur within at least one finding; the order of findings is not
    // checked.
    for (const QString &expected : c.Findings) {
      bool found = false;
      for (const QString &finding : features.Findings)
        found = found || finding.contains(expected);
      EXPECT_TRUE(found) << Std(expected) << " in " << Std(features.Findings.join(u" | "));
    }
    // Holds for every row, including the 100000-character values.
    EXPECT_LE(features.Findings.size(), TContentFeatures::MaxFindings);
    ExpectBounded(features.Findings);
  }
  // The decoded details of one full value.
  const TContentFeatures full =
      DecodeContentFeatures(u"DLNA.ORG_PN=MPEG_PS_PAL;DLNA.ORG_OP=11;DLNA.ORG_PS=-2,2;"
                            "DLNA.ORG_CI=0;DLNA.ORG_FLAGS=21100000000000000000000000000000;"
                            "DLNA.ORG_MAXSP=1.5;X=1"_s);
  // From 0x21100000, bits 29, 24 and 20 are set; SetFlagBits lists them from the highest down,
  // matching LimitedByteSeek, StreamingTransfer and DlnaV15.
  EXPECT_EQ(full.ProfileName, u"MPEG_PS_PAL"_s);
  EXPECT_EQ(full.PlaySpeeds, QStringList({u"-2"_s, u"2"_s}));
  EXPECT_EQ(full.MaxSpeed, u"1.5"_s);
  EXPECT_EQ(full.SetFlagBits,
            QList<int>({FlagBit(TPrimaryFlag::LimitedByteSeek),
                        FlagBit(TPrimaryFlag::StreamingTransfer), FlagBit(TPrimaryFlag::DlnaV15)}));
  EXPECT_TRUE(full.Flag(TPrimaryFlag::LimitedByteSeek));
  EXPECT_FALSE(full.Flag(TPrimaryFlag::SenderPaced));
  // The 24 hex digits after the primary eight are kept as text.
  EXPECT_EQ(full.ReservedFlags, QString(24, u'0'));
  // All seven fields are kept, the unknown X included.
  EXPECT_EQ(full.Fields.size(), 7);
  ASSERT_EQ(full.UnknownFields.size(), 1);
  EXPECT_EQ(full.UnknownFields[0].Name, u"X"_s);
  EXPECT_EQ(full.UnknownFields[0].Value, u"1"_s);
  // A fully well-formed value in the recommended order yields no finding at all.
  EXPECT_TRUE(full.Findings.isEmpty()) << Std(full.Findings.join(u" | "));
}

// The request form is "npt=START-[END]"; the answer form is "npt=START-END/DURATION" with an
// optional " bytes=FIRST-LAST/SIZE". Times come back in milliseconds: "1:02:03.25" is 3723250, and
// "100:59:59.999" is (360000 + 3540 + 59.999) s = 363599999 ms.
TEST(GrammarTest, NptTimeSeekValues) {
  // Marks an absent value; the optionals are compared through value_or(None).
  constexpr qint64 None = -1;
  const struct {
    bool Answer; // the answer form, else the request form
    QString Value;
    bool Ok;
    qint64 StartMs;
    qint64 EndMs;      // None: no end
    qint64 DurationMs; // None: "*" or request
    qint64 FirstByte;  // None: no byte part
    qint64 LastByte;
    qint64 TotalBytes; // None: "*"
    // The expected error text is a substring; for well-formed rows it is empty, and contains of an
    // empty text holds, so the check passes trivially there.
    QString Error;     // a part of the error text
  } cases[] = {
      // request, well-formed
      {false, u"npt=30-"_s, true, 30000, None, None, None, 0, None, {}},
      {false, u"npt=0-"_s, true, 0, None, None, None, 0, None, {}},
      {false, u"npt=30.5-90"_s, true, 30500, 90000, None, None, 0, None, {}},
      {false, u"npt=0.05-0.123"_s, true, 50, 123, None, None, 0, None, {}},
      {false, u"npt=0:00:30-1:02:03.25"_s, true, 30000, 3723250, None, None, 0, None, {}},
      {false, u"npt=100:59:59.999-"_s, true, 363599999, None, None, None, 0, None, {}},
      {false, u"npt=9999999999-"_s, true, 9999999999000, None, None, None, 0, None, {}},
      // request, malformed
      {false, u""_s, false, 0, None, None, None, 0, None, u"must start with \"npt=\""_s},
      {false, u"npt="_s, false, 0, None, None, None, 0, None, u"needs a \"-\""_s},
      {false, u"npt=abc-"_s, false, 0, None, None, None, 0, None,
       u"npt time \"abc\" must be digits"_s},
      {false, u"npt=30"_s, false, 0, None, None, None, 0, None, u"needs a \"-\""_s},
      {false, u"npt=-5-"_s, false, 0, None, None, None, 0, None, u"an npt time is empty"_s},
      {false, u"npt=-30"_s, false, 0, None, None, None, 0, None, u"an npt time is empty"_s},
      {false, u"NPT=30-"_s, false, 0, None, None, None, 0, None, u"must start with \"npt=\""_s},
      {false, u"npt=60:00-"_s, false, 0, None, None, None, 0, None, u"seconds or H:MM:SS"_s},
      {false, u"npt=0:60:00-"_s, false, 0, None, None, None, 0, None, u"above 59"_s},
      {false, u"npt=0:00:60-"_s, false, 0, None, None, None, 0, None, u"above 59"_s},
      {false, u"npt=0:0:30-"_s, false, 0, None, None, None, 0, None, u"two-digit minutes"_s},
      {false, u"npt=30.1234-"_s, false, 0, None, None, None, 0, None, u"one to three digits"_s},
      {false, u"npt=30.-"_s, false, 0, None, None, None, 0, None, u"one to three digits"_s},
      {false, u"npt=99999999999-"_s, false, 0, None, None, None, 0, None, u"more than 10 digits"_s},
      {false, u"npt=99999999999999999999999-"_s, false, 0, None, None, None, 0, None,
       u"more than 10 digits"_s},
      {false, u"npt=30-20"_s, false, 0, None, None, None, 0, None, u"before its start"_s},
      {false, u"npt=30-40x"_s, false, 0, None, None, None, 0, None, u"\"40x\" must be digits"_s},
      {false, u"npt=30- "_s, false, 0, None, None, None, 0, None, u"must be digits"_s},
      {false, u" npt=30-"_s, false, 0, None, None, None, 0, None, u"must start with"_s},
      {false, u"npt=3"_s + QString(QChar(0)) + u"0-"_s, false, 0, None, None, None, 0, None,
       u"\"3\\x000\" must be digits"_s},
      {false, u"npt=30-40-50"_s, false, 0, None, None, None, 0, None, u"must be digits"_s},
      // answer, well-formed
      {true, u"npt=30-60/120"_s, true, 30000, 60000, 120000, None, 0, None, {}},
      {true, u"npt=30.000-60/*"_s, true, 30000, 60000, None, None, 0, None, {}},
      {true,
       u"npt=0:00:30.000-0:01:00.000/0:02:00.000 bytes=1000-1999/4000"_s,
       true,
       30000,
       60000,
       120000,
       1000,
       1999,
       4000,
       {}},
      {true, u"npt=30-60/* bytes=1000-1999/*"_s, true, 30000, 60000, None, 1000, 1999, None, {}},
      {true, u"npt=0-0/0"_s, true, 0, 0, 0, None, 0, None, {}},
      // answer, malformed
      {true, u"npt=30-/120"_s, false, 0, None, None, None, 0, None, u"an npt time is empty"_s},
      {true, u"npt=30-60"_s, false, 0, None, None, None, 0, None, u"npt=START-END/DURATION"_s},
      {true, u"npt=30/60-90"_s, false, 0, None, None, None, 0, None, u"npt=START-END/DURATION"_s},
      {true, u"npt=60-30/120"_s, false, 0, None, None, None, 0, None, u"before its start"_s},
      {true, u"npt=30-130/120"_s, false, 0, None, None, None, 0, None, u"beyond its duration"_s},
      {true, u"npt=30-60/120 "_s, false, 0, None, None, None, 0, None, u"only \" bytes="_s},
      {true, u"npt=30-60/120  bytes=1-2/3"_s, false, 0, None, None, None, 0, None,
       u"only \" bytes="_s},
      {true, u"npt=30-60/120 bytes=2-1/3"_s, false, 0, None, None, None, 0, None,
       u"before its first"_s},
      {true, u"npt=30-60/120 bytes=1-3/3"_s, false, 0, None, None, None, 0, None,
       u"not below its size"_s},
      {true, u"npt=30-60/120 bytes=1-2"_s, false, 0, None, None, None, 0, None,
       u"bytes=FIRST-LAST/SIZE"_s},
      {true, u"npt=30-60/120 bytes=1-2/3x"_s, false, 0, None, None, None, 0, None,
       u"the size must be digits"_s},
      {true, u"npt=30-60/120 bytes=0-1/9223372036854775808"_s, false, 0, None, None, None, 0, None,
       u"does not fit in 63 bits"_s},
      {true, u"npt=30-60/120 bytes=-1-2/3"_s, false, 0, None, None, None, 0, None,
       u"the first byte must be digits"_s},
      {true, u"npt=30-60/120garbage"_s, false, 0, None, None, None, 0, None, u"must be digits"_s},
      {true, u"npt=30-60/1:2:3"_s, false, 0, None, None, None, 0, None, u"two-digit minutes"_s},
  };
  // The rows show these rules: only a lower-case "npt=" with nothing before it is accepted, and
  // hours may have any number of digits. Minutes and seconds take two digits up to 59, a fraction
  // one to three digits, and plain seconds at most ten digits. The two-part "60:00" form is
  // rejected here, unlike in ParseSeconds.
  for (const auto &c : cases) {
    SCOPED_TRACE(Std(c.Value));
    // Request rows go through ParseNptRequest and skip the answer checks with continue.
    if (!c.Answer) {
      const TNptRequest request = ParseNptRequest(c.Value);
      EXPECT_EQ(request.Ok, c.Ok) << Std(request.Error);
      if (c.Ok) {
        EXPECT_TRUE(request.Error.isEmpty());
        EXPECT_EQ(request.StartMs, c.StartMs);
        EXPECT_EQ(request.EndMs.value_or(None), c.EndMs);
      }
      // Runs for well-formed rows as well, where an empty Error must contain the empty expected
      // text.
      EXPECT_TRUE(request.Error.contains(c.Error)) << Std(request.Error);
      ExpectBounded({request.Error});
      continue;
    }
    // In an answer the end must lie within the duration, and a byte part must follow after exactly
    // one blank with its last byte below its size.
    const TNptAnswer answer = ParseNptAnswer(c.Value);
    EXPECT_EQ(answer.Ok, c.Ok) << Std(answer.Error);
    if (c.Ok) {
      EXPECT_TRUE(answer.Error.isEmpty());
      EXPECT_EQ(answer.StartMs, c.StartMs);
      EXPECT_EQ(answer.EndMs, c.EndMs);
      EXPECT_EQ(answer.DurationMs.value_or(None), c.DurationMs);
      // A row expects a byte part exactly when it gives a first byte.
      EXPECT_EQ(answer.HasBytes, c.FirstByte != None);
      if (answer.HasBytes) {
        EXPECT_EQ(answer.FirstByte, c.FirstByte);
        EXPECT_EQ(answer.LastByte, c.LastByte);
        EXPECT_EQ(answer.TotalBytes.value_or(None), c.TotalBytes);
      }
    }
    EXPECT_TRUE(answer.Error.contains(c.Error)) << Std(answer.Error);
    ExpectBounded({answer.Error});
  }
  // A value of any length gives a bounded error.
  const TNptRequest huge = ParseNptRequest(u"npt="_s + QString(1000000, u'9') + u"-"_s);
  EXPECT_FALSE(huge.Ok);
  ExpectBounded({huge.Error});
}

// Ok means no finding at all. Readable tells whether a code could be read despite findings:
// "HTTP/1.1 2000 OK" still reads 200 but no reason, and "HTTP/1.1 200  OK" keeps the extra blank
// in the reason " OK". "HTTP/2" lacks DIGIT.DIGIT and is unreadable, while "HTTP/2.0" reads but is
// flagged. "099" reads as 99 and is flagged as out of range.
TEST(GrammarTest, StatusLine) {
  const struct {
    QString Line;
    bool Ok;
    bool Readable;
    int Code;
    QString Reason;
    QString Finding; // a part of the first finding
  } cases[] = {
      {u"HTTP/1.1 200 OK"_s, true, true, 200, u"OK"_s, {}},
      {u"HTTP/1.0 206 Partial Content"_s, true, true, 206, u"Partial Content"_s, {}},
      {u"HTTP/1.1 404 "_s, true, true, 404, u""_s, {}},
      {u"HTTP/1.1 200 D\u00e9j\u00e0 vu"_s, true, true, 200, u"D\u00e9j\u00e0 vu"_s, {}},
      {u"http/1.1 200 OK"_s, false, true, 200, u"OK"_s, u"upper-case \"HTTP\""_s},
      {u"HTTP/1.1  200 OK"_s, false, true, 200, u"OK"_s,
       u"more than one blank after the version"_s},
      {u"HTTP/1.1 200  OK"_s, false, true, 200, u" OK"_s,
       u"more than one blank after the status code"_s},
      {u"HTTP/1.1 200"_s, false, true, 200, u""_s, u"a blank must follow the status code"_s},
      {u"HTTP/1.1200 OK"_s, false, true, 200, u"OK"_s, u"a blank must follow the version"_s},
      {u"HTTP/1.1 200OK"_s, false, true, 200, u""_s, u"three digits followed by a blank"_s},
      {u"HTTP/1.1 2000 OK"_s, false, true, 200, u""_s, u"three digits followed by a blank"_s},
      {u"HTTP/1.1 20 OK"_s, false, false, 0, u""_s, u"three digits"_s},
      {u"HTTP/2 200 OK"_s, false, false, 0, u""_s, u"DIGIT.DIGIT"_s},
      {u"HTTP/2.0 200 OK"_s, false, true, 200, u"OK"_s, u"must be HTTP/1.x"_s},
      {u"HTTP/1.1 099 Low"_s, false, true, 99, u"Low"_s, u"outside 100 to 599"_s},
      {u"HTTP/1.1 200 O\rK"_s, false, true, 200, u"O\rK"_s, u"control"_s},
      {u"ICY 200 OK"_s, false, false, 0, u""_s, u"must start with \"HTTP/\""_s},
      {u""_s, false, false, 0, u""_s, u"must start with \"HTTP/\""_s},
      {u"HTTP/1.1\t200 OK"_s, false, true, 200, u"OK"_s, u"a space, not a tab"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Std(c.Line));
    const TStatusLine status = CheckStatusLine(c.Line);
    EXPECT_EQ(status.Ok, c.Ok);
    // Ok and an empty findings list must coincide for every line.
    EXPECT_EQ(status.Ok, status.Findings.isEmpty());
    EXPECT_EQ(status.Readable, c.Readable);
    EXPECT_EQ(status.Code, c.Code);
    // The reason comes back raw, CR included; only the findings escape it.
    EXPECT_EQ(status.Reason, c.Reason);
    if (!c.Ok) {
      ASSERT_FALSE(status.Findings.isEmpty());
      // Only the first finding is checked, against a part of its text.
      EXPECT_TRUE(status.Findings[0].contains(c.Finding)) << Std(status.Findings.join(u" | "));
    }
    ExpectBounded(status.Findings);
  }
}

TEST(GrammarTest, ContentRange) {
  constexpr qint64 Star = -1;
  const struct {
    QString Value;
    bool Ok;
    bool Unsatisfied;
    qint64 First;
    qint64 Last;
    qint64 Length; // Star: "*"
    QString Error;
  } cases[] = {
      {u"bytes 0-499/1234"_s, true, false, 0, 499, 1234, {}},
      {u"bytes 500-999/*"_s, true, false, 500, 999, Star, {}},
      {u"bytes */1234"_s, true, true, 0, 0, 1234, {}},
      {u"Bytes 0-0/1"_s, true, false, 0, 0, 1, {}},
      {u"bytes 9223372036854775805-9223372036854775806/9223372036854775807"_s,
       true,
       false,
       9223372036854775805,
       9223372036854775806,
       9223372036854775807,
       {}},
      {u"bytes 2147483648-4294967296/4294967297"_s,
       true,
       false,
       2147483648,
       4294967296,
       4294967297,
       {}},
      {u"bytes 0-1/9223372036854775808"_s, false, false, 0, 0, 0, u"does not fit in 63 bits"_s},
      {u"bytes 18446744073709551616-18446744073709551617/*"_s, false, false, 0, 0, 0,
       u"does not fit in 63 bits"_s},
      {u"bytes */*"_s, false, false, 0, 0, 0, u"states nothing"_s},
      {u"bytes 5-3/10"_s, false, false, 0, 0, 0, u"before its first"_s},
      {u"bytes 0-10/10"_s, false, false, 0, 0, 0, u"not below its complete length"_s},
      {u"bytes  0-1/10"_s, false, false, 0, 0, 0, u"must be digits"_s},
      {u"bytes=0-1/10"_s, false, false, 0, 0, 0, u"must start with \"bytes \""_s},
      {u"bytes 0-1"_s, false, false, 0, 0, 0, u"no \"/\""_s},
      {u"bytes 01/10"_s, false, false, 0, 0, 0, u"FIRST-LAST"_s},
      {u"bytes -1-1/10"_s, false, false, 0, 0, 0, u"first position"_s},
      {u"bytes 0-1/10 "_s, false, false, 0, 0, 0, u"complete length"_s},
      {u"bytes 0-1/-10"_s, false, false, 0, 0, 0, u"complete length"_s},
      {u""_s, false, false, 0, 0, 0, u"must start with"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Std(c.Value));
    const TContentRange range = ParseContentRange(c.Value);
    EXPECT_EQ(range.Ok, c.Ok) << Std(range.Error);
    EXPECT_TRUE(range.Error.contains(c.Error)) << Std(range.Error);
    // For malformed rows only Ok and the error text are checked.
    if (!c.Ok)
      continue;
    EXPECT_EQ(range.Unsatisfied, c.Unsatisfied);
    EXPECT_EQ(range.First, c.First);
    EXPECT_EQ(range.Last, c.Last);
    EXPECT_EQ(range.Length.value_or(Star), c.Length);
    // Size() counts both ends, so "0-499" is 500 bytes.
    EXPECT_EQ(range.Size(), c.Unsatisfied ? 0 : c.Last - c.First + 1);
  }
}

// CheckContentLength takes every Content-Length value in order and whether Transfer-Encoding is
// present. Equal repeats, as separate headers or a comma list like "42, 42", give the length with
// Repeated set, while differing ones fail. Any value beside Transfer-Encoding fails, and no value
// at all is Ok with no length.
TEST(GrammarTest, ContentLength) {
  constexpr qint64 None = -1;
  const struct {
    QStringList Values;
    bool TransferEncoding;
    bool Ok;
    qint64 Length;
    bool Repeated;
    QString Error;
  } cases[] = {
      {{u"1234"_s}, false, true, 1234, false, {}},
      {{}, false, true, None, false, {}},
      {{}, true, true, None, false, {}},
      {{u"42"_s, u"42"_s}, false, true, 42, true, {}},
      {{u"42, 42"_s}, false, true, 42, true, {}},
      {{u"9223372036854775807"_s}, false, true, 9223372036854775807, false, {}},
      {{u"42"_s, u"43"_s}, false, false, None, false, u"differ: 42 and 43"_s},
      {{u"42,43"_s}, false, false, None, false, u"differ"_s},
      {{u"42"_s}, true, false, None, false, u"beside Transfer-Encoding"_s},
      {{u"-1"_s}, false, false, None, false, u"must be digits, got \"-1\""_s},
      {{u""_s}, false, false, None, false, u"must be digits"_s},
      {{u"1e3"_s}, false, false, None, false, u"must be digits"_s},
      {{u"9223372036854775808"_s}, false, false, None, false, u"does not fit in 63 bits"_s},
      {{u"99999999999999999999999999"_s}, false, false, None, false, u"does not fit"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Std(c.Values.join(u" | ")));
    const TContentLength length = CheckContentLength(c.Values, c.TransferEncoding);
    EXPECT_EQ(length.Ok, c.Ok) << Std(length.Error);
    EXPECT_TRUE(length.Error.contains(c.Error)) << Std(length.Error);
    if (c.Ok) {
      EXPECT_EQ(length.Length.value_or(None), c.Length);
      EXPECT_EQ(length.Repeated, c.Repeated);
    }
  }
}

// Type, subtype and parameter names come back in lower case, parameter values as written
// ("UTF-8"). A quoted value loses its quotes and backslash escapes. Empty parameters and a
// trailing ";" are skipped, and a blank before ";" is allowed. Blanks around "=", an empty or
// unclosed value and a control inside quotes fail.
TEST(GrammarTest, MediaType) {
  const struct {
    QString Value;
    bool Ok;
    QString Type;
    QString Subtype;
    QList<std::pair<QString, QString>> Parameters;
  } cases[] = {
      {u"video/mp4"_s, true, u"video"_s, u"mp4"_s, {}},
      {u"Video/MP4"_s, true, u"video"_s, u"mp4"_s, {}},
      {u"text/plain; charset=utf-8"_s, true, u"text"_s, u"plain"_s, {{u"charset"_s, u"utf-8"_s}}},
      {u"multipart/byteranges; boundary=\"a b\\\"c\""_s,
       true,
       u"multipart"_s,
       u"byteranges"_s,
       {{u"boundary"_s, u"a b\"c"_s}}},
      {u"text/plain;Charset=UTF-8 ;;q=1"_s,
       true,
       u"text"_s,
       u"plain"_s,
       {{u"charset"_s, u"UTF-8"_s}, {u"q"_s, u"1"_s}}},
      {u"application/vnd.x+xml;"_s, true, u"application"_s, u"vnd.x+xml"_s, {}},
      {u""_s, false, {}, {}, {}},
      {u"video"_s, false, {}, {}, {}},
      {u"video/"_s, false, {}, {}, {}},
      {u"/mp4"_s, false, {}, {}, {}},
      {u"video mp4"_s, false, {}, {}, {}},
      {u"video/mp4 x"_s, false, {}, {}, {}},
      {u"vi(deo/mp4"_s, false, {}, {}, {}},
      {u"text/plain; charset = utf-8"_s, false, {}, {}, {}},
      {u"text/plain; charset="_s, false, {}, {}, {}},
      {u"text/plain; charset=\"utf-8"_s, false, {}, {}, {}},
      {u"text/plain; charset=\"u\x01\""_s, false, {}, {}, {}},
      {u"*/*"_s, true, u"*"_s, u"*"_s, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Std(c.Value));
    const TMediaType media = ParseMediaType(c.Value);
    EXPECT_EQ(media.Ok, c.Ok) << Std(media.Error);
    // Error is empty exactly when the value parsed.
    EXPECT_EQ(media.Error.isEmpty(), c.Ok);
    ExpectBounded({media.Error});
    if (!c.Ok)
      continue;
    EXPECT_EQ(media.Type, c.Type);
    EXPECT_EQ(media.Subtype, c.Subtype);
    EXPECT_EQ(media.Parameters, c.Parameters);
  }
}

// A multipart/byteranges body with the given parts around CR LF delimiters.
QByteArray Multipart(const QByteArray &APreamble, const QList<QByteArray> &AParts,
                     const QByteArray &AEpilogue, const QByteArray &ABoundary = "SEP") {
  // The preamble comes first. Only when it is empty does the first delimiter start without a CR LF
  // in front; otherwise CR LF separates it from the preamble, as before every later delimiter.
  QByteArray body = APreamble;
  for (const QByteArray &part : AParts)
    body += (body.isEmpty() ? "--" : "\r\n--") + ABoundary + "\r\n" + part;
  // The closing delimiter "--SEP--" is followed directly by the epilogue, with no CR LF in
  // between.
  return body + "\r\n--" + ABoundary + "--" + AEpilogue;
}

// The first rows count the preamble "preamble text" as 13 bytes and the epilogue "\r\nepilogue" as
// 10. Part data such as "0\r\n-4" and "--SE\r" looks like a delimiter without being a full one and
// stays data.
TEST(GrammarTest, MultipartByteRanges) {
  const QByteArray type = "multipart/byteranges; boundary=SEP";
  const QByteArray range0 = "Content-Type: video/mp4\r\nContent-Range: bytes 0-4/100\r\n\r\n";
  const QByteArray range1 = "Content-Range: bytes 95-99/100\r\n\r\n";
  // A CR at every seventh byte of a 200000-byte part must stay data, since none is followed by LF
  // and the delimiter.
  QByteArray longBody(200000, 'x');
  for (qsizetype i = 0; i < longBody.size(); i += 7)
    longBody[i] = '\r'; // CR bytes that open no delimiter
  // 65 one-byte parts, one more than the 64 the error names; only the first 64 are reported.
  const QByteArray tooMany = [&] {
    QList<QByteArray> parts;
    for (int i = 0; i < 65; ++i)
      parts += "Content-Range: bytes 0-0/10\r\n\r\nA";
    return Multipart({}, parts, {});
  }();
  const struct {
    QByteArray ContentType;
    QByteArray Body;
    bool Ok;
    QList<qint64> Sizes;
    QList<qint64> Firsts;
    // Each part's bytes as the sink received them, joined with "|" at each change of part.
    QByteArray Data; // every part's bytes as the sink saw them, "|" between parts
    qint64 Preamble;
    qint64 Epilogue;
    QString Error; // a part of the error or of the first part finding
  } cases[] = {
      {type,
       Multipart({}, {range0 + "01234", range1 + "abcde"}, {}),
       true,
       {5, 5},
       {0, 95},
       "01234|abcde",
       0,
       0,
       {}},
      {type,
       Multipart("preamble text", {range0 + "0\r\n-4", range1 + "--SE\r"}, "\r\nepilogue"),
       true,
       {5, 5},
       {0, 95},
       "0\r\n-4|--SE\r",
       13,
       10,
       {}},
      {"multipart/byteranges; boundary=\"S E P\"",
       Multipart({}, {"Content-Range: bytes 0-199999/200000\r\n\r\n" + longBody}, {}, "S E P"),
       true,
       {200000},
       {0},
       longBody,
       0,
       0,
       {}},
      {type,
       Multipart({}, {"content-range: bytes 0-0/1\r\n\r\n\x00"_ba}, {}),
       true,
       {1},
       {0},
       "\x00"_ba,
       0,
       0,
       {}},
      // wrong sizes and missing ranges are part findings
      {type,
       Multipart({}, {range0 + "0123"}, {}),
       false,
       {4},
       {0},
       "0123",
       0,
       0,
       u"carries 4 bytes, its Content-Range states 5"_s},
      {type,
       Multipart({}, {"Content-Type: video/mp4\r\n\r\n01234"}, {}),
       false,
       {5},
       {},
       "01234",
       0,
       0,
       u"has no Content-Range"_s},
      {type,
       Multipart({}, {"Content-Range: bytes 9-0/10\r\n\r\n01234"}, {}),
       false,
       {5},
       {},
       "01234",
       0,
       0,
       u"before its first"_s},
      // structure errors
      {"video/mp4", "01234", false, {}, {}, {}, 0, 0, u"not multipart/byteranges"_s},
      {"multipart/byteranges", "01234", false, {}, {}, {}, 0, 0, u"boundary must be 1 to 70"_s},
      {"multipart/byteranges; boundary=" + QByteArray(71, 'b'),
       "x",
       false,
       {},
       {},
       {},
       0,
       0,
       u"boundary must be 1 to 70"_s},
      {type, "0123456789", false, {}, {}, {}, 0, 0, u"holds no delimiter \"--SEP\""_s},
      {type,
       "--SEP\r\n" + range0 + "01234",
       false,
       {5},
       {0},
       "01234",
       0,
       0,
       u"ends inside part 0 after 5 bytes"_s},
      {type,
       "--SEP\r\nContent-Range: bytes 0-4/100",
       false,
       {0},
       {},
       {},
       0,
       0,
       u"ends inside the header of part 0"_s},
      {type,
       "--SEP\r\n" + QByteArray(20000, 'h'),
       false,
       {0},
       {},
       {},
       0,
       0,
       u"longer than 8192 bytes"_s},
      {type,
       "--SEPX\r\n" + range0 + "01234\r\n--SEP--",
       false,
       {},
       {},
       {},
       0,
       0,
       u"not followed by CR LF"_s},
      {type, "--SEP", false, {}, {}, {}, 0, 0, u"ends right after a delimiter"_s},
      {type,
       tooMany,
       false,
       QList<qint64>(64, 1),
       QList<qint64>(64, 0),
       {},
       0,
       0,
       u"more than 64 parts"_s},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Std(QString::fromLatin1(c.Body.left(60))));
    QByteArray seen;
    int lastPart = 0;
    // The sink gets the part index and a view of its bytes, maybe several times per part. lastPart
    // starts at 0, so no "|" comes before part 0.
    const TByteRangesBody body = ReadByteRanges(c.Body, QString::fromLatin1(c.ContentType),
                                                [&](int APart, QByteArrayView AData) {
                                                  if (APart != lastPart)
                                                    seen += '|';
                                                  lastPart = APart;
                                                  seen += AData;
                                                });
    EXPECT_EQ(body.Ok, c.Ok) << Std(body.Error);
    QList<qint64> sizes;
    QList<qint64> firsts;
    QStringList findings;
    for (const TBodyPart &part : body.Parts) {
      sizes += part.Size;
      // A First is only collected from a part whose Content-Range parsed.
      if (part.Range.Ok)
        firsts += part.Range.First;
      findings += part.Findings;
    }
    EXPECT_EQ(sizes, c.Sizes);
    EXPECT_EQ(firsts, c.Firsts);
    // Rows with no expected data skip this, including every structure error.
    if (!c.Data.isEmpty()) {
      EXPECT_EQ(seen, c.Data);
    }
    EXPECT_EQ(body.PreambleSize, c.Preamble);
    EXPECT_EQ(body.EpilogueSize, c.Epilogue);
    // Closed is expected when the body is fine or fails only within parts; a structure error,
    // including the 64-part limit whose parts are themselves valid, leaves it false.
    EXPECT_EQ(body.Closed, c.Error.isEmpty() || !findings.isEmpty());
    // The text searched is the body's error when there is one, else the first part finding;
    // value(0) gives an empty text when there are none.
    const QString first = body.Error.isEmpty() ? findings.value(0) : body.Error;
    EXPECT_TRUE(first.contains(c.Error)) << Std(first);
    // The body error is added even when empty, which passes both bounds.
    ExpectBounded(findings + QStringList{body.Error});
  }
}

// Offset locates each part's data within the body, so mid(Offset, Size) returns exactly the data
// after the part header. The QIODevice overload is used here instead of the byte array one.
TEST(GrammarTest, MultipartOffsetsAndDevice) {
  // Offsets point at each part's bytes within the body, read from a device.
  const QByteArray data = Multipart(
      "pre",
      {"Content-Range: bytes 10-12/20\r\n\r\nabc", "Content-Range: bytes 15-19/20\r\n\r\nvwxyz"},
      "post");
  QBuffer device;
  device.setData(data);
  ASSERT_TRUE(device.open(QIODevice::ReadOnly));
  const TByteRangesBody body = ReadByteRanges(device, u"multipart/byteranges;boundary=SEP"_s);
  ASSERT_TRUE(body.Ok) << Std(body.Error);
  ASSERT_EQ(body.Parts.size(), 2);
  EXPECT_EQ(data.mid(body.Parts[0].Offset, body.Parts[0].Size), "abc");
  EXPECT_EQ(data.mid(body.Parts[1].Offset, body.Parts[1].Size), "vwxyz");
  EXPECT_EQ(body.Parts[1].Range.Length, 20);

  // A device that cannot be read.
  QBuffer closed;
  // A QBuffer never opened cannot be read, which gives this error rather than a grammar finding.
  EXPECT_EQ(ReadByteRanges(closed, u"multipart/byteranges;boundary=SEP"_s).Error,
            u"the body cannot be read"_s);
}

// The head readers take a head as it went over the wire: CR LF or LF line
// ends, any case of a name, repeated headers in order, the first line never
// read as a header.
TEST(GrammarTest, HeadReaders) {
  // The second Content-Length has blanks around its value that come back trimmed to "12". "X-Odd"
  // has no colon and so no value, and ": empty name" matches no name, not even the empty one.
  const QByteArray crlf = "HTTP/1.1 206 Partial Content\r\nContent-Length: 10\r\n"
                          "content-length:  12 \r\nX-Odd\r\n: empty name\r\n\r\n";
  const QByteArray lf = "GET /a HTTP/1.1\nHost: 127.0.0.1\nAccept: */*\n";
  // Its first line looks like a header, yet is never read as one.
  const QByteArray colonFirstLine = "Content-Length: 5\r\nServer: x\r\n";
  const struct {
    QByteArray Head;
    QByteArray Name;
    QStringList Values;
  } cases[] = {
      {crlf, "Content-Length", {u"10"_s, u"12"_s}},
      {crlf, "CONTENT-LENGTH", {u"10"_s, u"12"_s}},
      {crlf, "X-Odd", {}},
      {crlf, "", {}},
      {lf, "Host", {u"127.0.0.1"_s}},
      {lf, "Accept", {u"*/*"_s}},
      {colonFirstLine, "Content-Length", {}},
      {colonFirstLine, "Server", {u"x"_s}},
      {QByteArray(), "Host", {}},
  };
  // Names match in any case, and all values come back in the order of the head.
  for (const auto &c : cases)
    EXPECT_EQ(HeaderValues(c.Head, c.Name), c.Values) << c.Head.constData() << c.Name.constData();

  // StatusLineOf returns the first line without its CR or LF, the whole text when there is no line
  // end, and an empty array for an empty head.
  const struct {
    QByteArray Head;
    QByteArray Line;
  } lines[] = {
      {crlf, "HTTP/1.1 206 Partial Content"}, {lf, "GET /a HTTP/1.1"},
      {"HTTP/1.0 200 OK", "HTTP/1.0 200 OK"}, {"HTTP/1.1 200 OK\r", "HTTP/1.1 200 OK"},
      {QByteArray(), QByteArray()},
  };
  for (const auto &c : lines)
    EXPECT_EQ(StatusLineOf(c.Head), c.Line) << c.Head.constData();
}

} // namespace
