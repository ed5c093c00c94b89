// The catalogue of checks as a table: ids unique and of one form, every entry
// complete, references that link where they name an RFC section; and
// docs/checks.md equal to the list the catalogue makes.
#include "CheckCatalogue.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

QString Text(std::string_view AText) {
  return QString::fromUtf8(AText.data(), qsizetype(AText.size()));
}

// True for an id of the catalogue's form: group "." name, each of lower-case
// letters, digits and single hyphens.
bool WellFormedCheckId(QStringView AId) {
  static const QRegularExpression id(u"^[a-z0-9]+(?:-[a-z0-9]+)*\\.[a-z0-9]+(?:-[a-z0-9]+)*$"_s);
  return id.match(AId.toString()).hasMatch();
}

TEST(CheckCatalogue, IdsAreUniqueWellFormedAndEveryEntryComplete) {
  QSet<QString> ids;
  int index = 0;
  for (const TCheckInfo &info : CheckCatalogue()) {
    const QString id = Text(info.Id);
    SCOPED_TRACE(id.toStdString());
    EXPECT_EQ(int(info.Check), index++) << "out of TCheck's order";
    EXPECT_TRUE(WellFormedCheckId(id));
    EXPECT_FALSE(ids.contains(id)) << "twice";
    ids.insert(id);
    EXPECT_EQ(CheckId(info.Check), id);
    EXPECT_EQ(FindCheck(id), &info);
    EXPECT_FALSE(info.Kinds.Text().isEmpty()) << "gives no verdict";
    for (const std::string_view text : {info.Meaning, info.Why}) {
      EXPECT_EQ(Text(text).trimmed(), Text(text));
      EXPECT_FALSE(Text(text).contains(u'\n'));
    }
    EXPECT_FALSE(info.Meaning.empty());
    const QString reference = Text(info.Reference);
    if (reference.startsWith(u"RFC "_s)) {
      EXPECT_TRUE(ReferenceLink(info.Reference).startsWith(u"https://www.rfc-editor.org/rfc/rfc"_s))
          << reference.toStdString();
    }
  }
  EXPECT_EQ(FindCheck(u"status"), nullptr); // a name of the versions before the catalogue
}

TEST(CheckCatalogue, IdFormAndReferenceLinks) {
  const struct {
    const char16_t *Id;
    bool WellFormed;
  } ids[] = {
      {u"ranges.suffix", true},        {u"hygiene.206-without-range", true},
      {u"bytes.http-1-0", true},       {u"ranges", false},
      {u"Ranges.suffix", false},       {u"ranges.suffix.more", false},
      {u"ranges.-suffix", false},      {u"ranges.suffix-", false},
      {u"ranges.two--parts", false},   {u"ranges. suffix", false},
      {u"head.Content-Length", false}, {u"", false},
  };
  for (const auto &c : ids)
    EXPECT_EQ(WellFormedCheckId(QString::fromUtf16(c.Id)), c.WellFormed)
        << QString::fromUtf16(c.Id).toStdString();

  const struct {
    std::string_view Reference;
    const char16_t *Link;
  } links[] = {
      {"RFC 9110 §14.4", u"https://www.rfc-editor.org/rfc/rfc9110#section-14.4"},
      {"RFC 9112 §6.3", u"https://www.rfc-editor.org/rfc/rfc9112#section-6.3"},
      {"RFC 9110 §15.5.17", u"https://www.rfc-editor.org/rfc/rfc9110#section-15.5.17"},
      {"DLNA.ORG_OP", u""},
      {"RFC 9110", u""},
      {"", u""},
  };
  for (const auto &c : links)
    EXPECT_EQ(ReferenceLink(c.Reference), QString::fromUtf16(c.Link)) << c.Reference;
}

// docs/checks.md is the catalogue's list. With OVT_WRITE_CHECKS_DOC=1 in the
// environment the test writes it first (after a change to the catalogue).
TEST(CheckCatalogue, DocsListEqualsTheCatalogue) {
  const QString path = QStringLiteral(OVT_CHECKS_DOC);
  const QByteArray made = CheckListMarkdown().toUtf8();
  if (std::getenv("OVT_WRITE_CHECKS_DOC") != nullptr) {
    QSaveFile out(path);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(made) == made.size() && out.commit())
        << path.toStdString();
  }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  const QByteArray committed = file.readAll();
  EXPECT_EQ(committed, made)
      << "docs/checks.md differs from the catalogue (results/CheckCatalogue.cpp); regenerate it "
         "with: OVT_WRITE_CHECKS_DOC=1 build/release/tests/results/results_tests "
         "--gtest_filter=CheckCatalogue.DocsListEqualsTheCatalogue";
  // Every id is in the list once, on its own row.
  for (const TCheckInfo &info : CheckCatalogue())
    EXPECT_EQ(QString::fromUtf8(committed).count(u"| `"_s + Text(info.Id) + u"` |"_s), 1)
        << info.Id;
}

} // namespace

namespace {

TEST(CheckCatalogue, GroupOfATestsVerdicts) {
  const auto verdicts = [](std::initializer_list<QString> AChecks) {
    QList<TVerdictEvent> out;
    for (const QString &check : AChecks)
      out.append({TVerdictKind::Pass, u"x"_s, check, {}, {}});
    return out;
  };
  const struct {
    const char *What;
    QList<TVerdictEvent> Verdicts;
    const char16_t *Group;
  } cases[] = {
      {"one group", verdicts({u"ranges.suffix"_s, u"ranges.two"_s}), u"ranges"},
      {"the message rules and the run's left out",
       verdicts({u"hygiene.content-encoding"_s, u"head.get-status"_s, u"run.group-failure"_s}),
       u"head"},
      {"two groups", verdicts({u"ranges.suffix"_s, u"bytes.ranged"_s}), u""},
      {"only message rules", verdicts({u"hygiene.status-line"_s}), u""},
      {"names outside the catalogue", verdicts({u"status"_s, u"x.y"_s}), u""},
      {"no verdicts", {}, u""},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CheckGroupOf(c.Verdicts), QString::fromUtf16(c.Group)) << c.What;
}

} // namespace
