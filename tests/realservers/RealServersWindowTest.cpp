// The window against Debian's minidlna and gerbera serving the committed
// media (offscreen, its remembered choices in a folder of this run, in a
// private network namespace): the server's directory as a tree, opened
// container by container down to the 185-second MP3, its resource in the
// grid, and a run on it whose log names the device, the item and the
// resource, with no FAIL line: neither server promises time seeks, and
// neither gives them.

#include "AppTestSupport.h"
#include "FormTestSupport.h"
#include "MainForm.h"
#include "RealServerCases.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

bool Idle(const TForm &AForm) {
  return WaitUntil([&] { return !AForm.DirectoryBusy(); }, 60000);
}

// The child of AParent titled ATitle (the root's when AParent is null).
QTreeWidgetItem *Child(TForm &AForm, QTreeWidgetItem *AParent, const QString &ATitle) {
  QTreeWidgetItem *parent = AParent ? AParent : AForm.DirectoryTree->invisibleRootItem();
  for (int i = 0; i < parent->childCount(); ++i)
    if (parent->child(i)->text(0) == ATitle)
      return parent->child(i);
  return nullptr;
}

class RealServerWindowTest : public testing::TestWithParam<TServerCase> {
protected:
  void SetUp() override {
    if (!GetParam().Installed())
      GTEST_SKIP() << GetParam().Name << " is not installed (scripts/setup.sh installs it)";
    FServer = GetParam().Start(MediaSource, 20000);
    ASSERT_TRUE(FServer->Ready()) << FServer->Error().toStdString();
  }

  std::unique_ptr<TMediaServerProcess> FServer;
};

TEST_P(RealServerWindowTest, TheTreeLeadsToAResourceAndARunOnItHasNoFailLine) {
  // Where the MP3 is, as the directory client finds it: its containers from
  // the root down.
  const TDirectoryWalk walk = WalkDirectory(FServer->Service());
  ASSERT_TRUE(walk.Error.isEmpty()) << walk.Error.toStdString();
  const auto listed = Listed(walk, FileSize(LongMp3.File));
  ASSERT_FALSE(listed.isEmpty());
  const TDidlObject item = listed.first().first;
  QMap<QString, TDidlObject> containers;
  for (const TDidlObject &container : walk.Containers)
    containers.insert(container.Id, container);
  QStringList path; // titles, the root's child first
  for (QString id = item.ParentId; id != u"0"_s && path.size() < 16;) {
    ASSERT_TRUE(containers.contains(id)) << id.toStdString();
    path.prepend(containers[id].Title);
    id = containers[id].ParentId;
  }

  TForm form(NoSelection);
  form.show();
  const QString entry = u"  "_s + QString::fromLatin1(GetParam().FriendlyName);
  form.SelectMediaServer(entry, FServer->Service(), QString::fromLatin1(GetParam().FriendlyName));
  ASSERT_TRUE(Idle(form));
  EXPECT_TRUE(form.DirectoryShown());
  EXPECT_TRUE(form.DirectoryNote->text().isEmpty()) << form.DirectoryNote->text().toStdString();
  QTreeWidgetItem *container = nullptr;
  for (const QString &title : path) {
    container = Child(form, container, title);
    ASSERT_NE(container, nullptr) << "no container " << title.toStdString();
    container->setExpanded(true);
    ASSERT_TRUE(Idle(form));
  }
  QTreeWidgetItem *row = Child(form, container, item.Title);
  ASSERT_NE(row, nullptr) << item.Title.toStdString();
  form.DirectoryTree->setCurrentItem(row);

  // The grid shows the item and its resource as the server listed them.
  EXPECT_EQ(form.GetAttribute(u"ID"_s), item.Id);
  EXPECT_EQ(form.GetAttribute(u"Title"_s), QString::fromUtf8(LongMp3.Title));
  EXPECT_EQ(form.GetAttribute(u"Resource 1 URL"_s), item.Resources[0].Url);
  EXPECT_EQ(form.GetAttribute(u"Resource 1 Size"_s), QString::number(FileSize(LongMp3.File)));
  EXPECT_EQ(form.GetAttribute(u"Resource 1 protocolInfo"_s), item.Resources[0].ProtocolInfoText);
  ASSERT_EQ(form.Resources->count(), 1);

  form.StartTestBtn->click();
  EXPECT_FALSE(form.StartTestBtn->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return form.StartTestBtn->isEnabled(); }, 240000));
  const QStringList lines = form.LogLines();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_TRUE(lines.contains(u"Test parameters: Server URL: "_s + item.Resources[0].Url));
  EXPECT_TRUE(lines.contains(u"Test parameters: Media server: \"%1\" at %2"_s.arg(
      QString::fromLatin1(GetParam().FriendlyName), FServer->DescriptionUrl())))
      << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.contains(u"Test parameters: Directory item: \"%1\" (id \"%2\")"_s.arg(
      QString::fromUtf8(LongMp3.Title), item.Id)));
  EXPECT_TRUE(lines.contains(
      u"Test parameters: Resource: 1, \"%1\""_s.arg(item.Resources[0].ProtocolInfoText)));
  QStringList fails;
  for (const QString &line : lines)
    if (line.startsWith(u"Test result: FAIL"_s))
      fails.append(line);
  EXPECT_EQ(fails, QStringList()) << lines.join(u'\n').toStdString();
  EXPECT_TRUE(lines.contains(u"Test result: Time seek supported: False"_s));
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

INSTANTIATE_TEST_SUITE_P(RealServers, RealServerWindowTest, testing::ValuesIn(ServerCases),
                         ServerCaseName);

} // namespace
