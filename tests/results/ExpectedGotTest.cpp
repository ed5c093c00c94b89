// Expected against got beside a verdict: the compared values as a reader
// wants them, and the check's name escaped like every other server-side text.
#include "ExpectedGot.h"
#include "CheckCatalogue.h"
#include "EventFixtures.h"
#include "HtmlText.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::StringLiterals;

TEST(ExpectedGot, ComparedValues) {
  const struct {
    double In;
    const char *Out;
  } cases[] = {
      {5420000, "5420000"},
      {0, "0"},
      {-1, "-1"},
      {271.0, "271"},
      {30.5, "30.5"},
      {0.1234, "0.123"},
      {1e15, "1000000000000000"},
      {9007199254740993.0, "9007199254740992"}, // the nearest double, whole
      {std::nan(""), "nan"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ComparedValue(c.In).toStdString(), c.Out);
}

TEST(ExpectedGot, BesideTheVerdict) {
  const struct {
    const char *What;
    TVerdictEvent Verdict;
    QString Html;
  } cases[] = {
      {"both, got more",
       {TVerdictKind::Warning, u"Bad"_s, u"Content-Range-Start"_s, 5420000.0, 5420001.0},
       u"<span class=\"eg\">Content-Range-Start: expected <span class=\"expected\">5420000</span>, "
       "got <span class=\"got\">5420001</span> (+1)</span>"_s},
      {"equal: no difference",
       {TVerdictKind::Pass, u"OK"_s, u"Time Range End"_s, 30.5, 30.5},
       u"<span class=\"eg\">Time Range End: expected <span class=\"expected\">30.5</span>, got "
       "<span class=\"got\">30.5</span></span>"_s},
      {"only what was measured",
       {TVerdictKind::Fail, u"x"_s, {}, {}, 12.0},
       u"<span class=\"eg\">expected <span class=\"expected\">–</span>, got "
       "<span class=\"got\">12</span></span>"_s},
      {"a check's name is text",
       {TVerdictKind::Fail, u"x"_s, ScriptText, 1.0, 0.0},
       u"<span class=\"eg\">"_s + HtmlEscape(ScriptText) +
           u": expected <span class=\"expected\">1</span>, got <span class=\"got\">0</span> "
           "(−1)</span>"_s},
      {"nothing compared", {TVerdictKind::Fail, u"x"_s, u"status"_s, {}, {}}, QString()},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ExpectedGotHtml(c.Verdict).toStdString(), c.Html.toStdString()) << c.What;
}

TEST(ExpectedGot, WhyTheCheckMattersUnderTheVerdict) {
  const auto verdict = [](const QString &ACheck) {
    return TVerdictEvent{TVerdictKind::Fail, u"x"_s, ACheck, {}, {}};
  };
  const struct {
    const char *What;
    QString Check;
    QString Html;
  } cases[] = {
      {"an RFC section, linked", CheckId(TCheck::RangesSuffix),
       u"<span class=\"why\" data-check=\"ranges.suffix\"><span "
       u"class=\"check-id\">ranges.suffix</span> Renderers "
       "read a container&#39;s index at the end of the file with a suffix range. (<a "
       "href=\"https://www.rfc-editor.org/rfc/rfc9110#section-14.1.2\">RFC 9110 "
       "§14.1.2</a>)</span>"_s},
      {"a DLNA field, named", CheckId(TCheck::SeekByteSeekFlag),
       u"<span class=\"why\" data-check=\"seek.byte-seek-flag\"><span "
       u"class=\"check-id\">seek.byte-seek-flag</span> "
       "Renderers show a seek bar only when the byte-seek bit is set. (DLNA.ORG_OP)</span>"_s},
      {"a check without a reason", CheckId(TCheck::RunState), QString()},
      {"a name of an older version", u"status"_s, QString()},
      {"server text is no id", ScriptText, QString()},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CheckReasonHtml(verdict(c.Check)).toStdString(), c.Html.toStdString()) << c.What;
}
