// The "Extended checks" box beside Start: off by default, a run with it on
// writes section 7 into the log and one with it off does not, and its state
// is remembered by the next window (the settings live in the test's own
// temporary folder). Addresses 127.0.3.15 and 127.0.3.16.

#include "AppTestSupport.h"
#include "ExtendedChecks.h"
#include "MainForm.h"
#include "SimServer.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using TForm = TMainFormClass;
constexpr auto NoSelection = TMainFormClass::TFirstActivation::Nothing;

// Presses Start and waits for the run's end (Start enabled again).
void RunSuite(TForm &AForm, int ATimeoutMs) {
  AForm.StartTestBtn->click();
  EXPECT_FALSE(AForm.StartTestBtn->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return AForm.StartTestBtn->isEnabled(); }, ATimeoutMs));
}

QStringList SectionSevenHeadings(const QStringList &ALines) {
  return ALines.filter(QRegularExpression(u"^7\\.\\d+ "_s));
}

QCheckBox *Box(TForm &AForm) {
  return AForm.findChild<QCheckBox *>(u"ExtendedChecksBox"_s);
}

TEST(ExtendedChecksBox, BesideStartOffByDefault) {
  QSettings(u"OVServerTester"_s, u"OVServerTester"_s).remove(u"ExtendedChecks"_s);
  TForm form(NoSelection);
  form.show();
  QCheckBox *box = Box(form);
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box, form.ExtendedChecksBox);
  EXPECT_EQ(box->text(), u"Extended checks"_s);
  EXPECT_TRUE(box->isVisible());
  EXPECT_TRUE(box->isEnabled());
  EXPECT_FALSE(box->isChecked());
  // In Start's column, right under it, not over it.
  const QRect start = form.StartTestBtn->geometry();
  const QRect at = box->geometry();
  EXPECT_EQ(box->parentWidget(), form.StartTestBtn->parentWidget());
  EXPECT_EQ(at.left(), start.left());
  EXPECT_GT(at.top(), start.bottom());
  EXPECT_LT(at.top() - start.bottom(), 20);
  EXPECT_FALSE(at.intersects(start));
}

TEST(ExtendedChecksBox, RunsSectionSevenAndIsRemembered) {
  QSettings(u"OVServerTester"_s, u"OVServerTester"_s).remove(u"ExtendedChecks"_s);
  TSimServer sim(u"127.0.3.15"_s, {u"--no-ssdp"_s, u"--track"_s,
                                   u"1501|Audio|3000000|180|well-behaved|Extended Song"_s});
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  QStringList expected;
  for (const TExtendedGroup &group : ExtendedGroups())
    expected << u"7.%1 %2"_s.arg(expected.size() + 1).arg(group.Title);
  {
    TForm form(NoSelection);
    form.show();
    form.SelectServer(u"  server"_s, u"127.0.3.15"_s);
    ASSERT_TRUE(WaitUntil([&] { return !form.WebServiceBusy(); }, 60000));
    ASSERT_FALSE(form.ExtendedChecksBox->isChecked());

    // Off: the fixed suite only.
    RunSuite(form, 240000);
    QStringList lines = form.LogLines();
    EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
    EXPECT_FALSE(lines.contains(u"7. Extended checks"_s));
    EXPECT_TRUE(SectionSevenHeadings(lines).isEmpty());

    // On: every group, in order, after section 6 and before the end.
    form.ExtendedChecksBox->click();
    EXPECT_TRUE(form.ExtendedChecksBox->isChecked());
    RunSuite(form, 240000);
    lines = form.LogLines();
    const qsizetype section = lines.indexOf(u"7. Extended checks"_s);
    EXPECT_GT(section, lines.indexOf(u"6. Test transcoding of the full track"_s));
    EXPECT_EQ(SectionSevenHeadings(lines), expected);
    EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
  }
  {
    // A new window (as at the program's next start) has it on; turned off,
    // the next one has it off, with no run in between.
    TForm form(NoSelection);
    EXPECT_TRUE(form.ExtendedChecksBox->isChecked());
    form.ExtendedChecksBox->click();
    EXPECT_FALSE(form.ExtendedChecksBox->isChecked());
  }
  TForm form(NoSelection);
  EXPECT_FALSE(form.ExtendedChecksBox->isChecked());
}

} // namespace
