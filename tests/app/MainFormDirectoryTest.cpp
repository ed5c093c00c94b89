// A media server's directory in the window, against the simulator's
// ContentDirectory: the tree of the root's containers, a container's items
// browsed when it is opened (with a busy mark), an item's fields and
// resources in the grid, the resource chooser, a run on the chosen resource,
// a failed browse's message, and closing the window while a browse is on its
// way. Addresses 127.0.3.61 to 127.0.3.70.

#include "AppTestSupport.h"
#include "FormTestSupport.h"
#include "MainForm.h"
#include "SimServer.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QStringList Table = {
    u"1001|Audio|3000000|180|well-behaved|Long Enough"_s,
    u"1002|Audio|1000000|200|caption-promise|With Captions"_s,
    u"2001|Video|2000000|245.5|well-behaved|Clip"_s,
};

QStringList SimArgs(const QStringList &AMore = {}) {
  QStringList args{u"--no-ssdp"_s};
  for (const QString &track : Table)
    args << u"--track"_s << track;
  return args + AMore;
}

TDirectoryService Service(const TSimServer &ASim) {
  const QString base = u"http://%1:52199"_s.arg(ASim.Address());
  return {base + u"/DeviceDescription.xml"_s, base + u"/ContentDirectory/control"_s};
}

QString Entry(const TSimServer &ASim) {
  return u"  Simulated (Orvane) on\u00a0"_s + ASim.Address();
}

bool Idle(const TForm &AForm) {
  return WaitUntil([&] { return !AForm.DirectoryBusy(); }, 60000);
}

QStringList Texts(const QTreeWidgetItem *AParent) {
  QStringList texts;
  for (int i = 0; i < AParent->childCount(); ++i)
    texts.append(AParent->child(i)->text(0));
  return texts;
}

// Opens the root's container ATitle as a user does and waits for its items.
QTreeWidgetItem *Open(TForm &AForm, const QString &ATitle) {
  const QList<QTreeWidgetItem *> found =
      AForm.DirectoryTree->findItems(ATitle, Qt::MatchExactly, 0);
  if (found.size() != 1)
    return nullptr;
  found.first()->setExpanded(true);
  return Idle(AForm) ? found.first() : nullptr;
}

// Selects the child ATitle of AParent.
bool Choose(TForm &AForm, QTreeWidgetItem *AParent, const QString &ATitle) {
  for (int i = 0; i < AParent->childCount(); ++i)
    if (AParent->child(i)->text(0) == ATitle) {
      AForm.DirectoryTree->setCurrentItem(AParent->child(i));
      return true;
    }
  return false;
}

TEST(Directory, TheTreeShowsTheRootsContainersAndOpeningOneListsItsItems) {
  TSimServer sim(u"127.0.3.61"_s, SimArgs());
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.SelectMediaServer(Entry(sim), Service(sim));
  ASSERT_TRUE(Idle(form));

  EXPECT_EQ(form.ServerId->text(), Entry(sim));
  EXPECT_TRUE(form.DirectoryShown());
  EXPECT_TRUE(form.Tracks->isHidden());
  EXPECT_FALSE(form.DirectoryTree->isHidden());
  EXPECT_TRUE(form.DirectoryNote->text().isEmpty()) << form.DirectoryNote->text().toStdString();
  QTreeWidgetItem *root = form.DirectoryTree->invisibleRootItem();
  ASSERT_EQ(Texts(root), QStringList({u"Music"_s, u"Video"_s}));
  // Containers are not read until opened.
  EXPECT_EQ(root->child(0)->childCount(), 0);
  EXPECT_EQ(root->child(0)->childIndicatorPolicy(), QTreeWidgetItem::ShowIndicator);

  root->child(0)->setExpanded(true);
  // The browse runs on a worker: until its result is back, the busy mark.
  EXPECT_TRUE(form.DirectoryBusy());
  EXPECT_EQ(Texts(root->child(0)), QStringList({u"Reading..."_s}));
  ASSERT_TRUE(Idle(form));
  EXPECT_EQ(Texts(root->child(0)), QStringList({u"Long Enough"_s, u"With Captions"_s}));

  // Closing and opening again reads nothing more.
  root->child(0)->setExpanded(false);
  root->child(0)->setExpanded(true);
  EXPECT_FALSE(form.DirectoryBusy());
  EXPECT_EQ(Texts(root->child(0)), QStringList({u"Long Enough"_s, u"With Captions"_s}));

  QTreeWidgetItem *video = Open(form, u"Video"_s);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(Texts(video), QStringList({u"Clip"_s}));
}

TEST(Directory, SelectingAnItemFillsTheGridAndSeveralResourcesGiveAChooser) {
  TSimServer sim(u"127.0.3.62"_s, SimArgs());
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.SelectMediaServer(Entry(sim), Service(sim));
  ASSERT_TRUE(Idle(form));
  QTreeWidgetItem *music = Open(form, u"Music"_s);
  ASSERT_NE(music, nullptr);

  ASSERT_TRUE(Choose(form, music, u"Long Enough"_s));
  EXPECT_EQ(form.AttrsCell(0, 0), u"Name"_s);
  EXPECT_EQ(form.AttrsCell(1, 0), u"Value"_s);
  EXPECT_EQ(form.GetAttribute(u"Title"_s), u"Long Enough"_s);
  EXPECT_EQ(form.GetAttribute(u"ID"_s), u"1$1001"_s);
  EXPECT_EQ(form.GetAttribute(u"Parent ID"_s), u"1"_s);
  EXPECT_EQ(form.GetAttribute(u"Class"_s), u"object.item.audioItem.musicTrack"_s);
  EXPECT_EQ(form.GetAttribute(u"Resource 1 URL"_s), sim.MediaUrl(u"1001"_s));
  EXPECT_EQ(form.GetAttribute(u"Resource 1 Size"_s), u"3000000"_s);
  EXPECT_EQ(form.GetAttribute(u"Resource 1 Duration"_s), u"0:03:00.000"_s);
  EXPECT_TRUE(form.GetAttribute(u"Resource 1 protocolInfo"_s).startsWith(u"http-get:*:"_s));
  EXPECT_TRUE(form.GetAttribute(u"Resource 1 Not Testable"_s).isEmpty());
  EXPECT_EQ(form.Resources->count(), 1);
  EXPECT_EQ(form.Resources->currentIndex(), 0);

  // The caption is a second resource: listed, not offered for a run.
  ASSERT_TRUE(Choose(form, music, u"With Captions"_s));
  EXPECT_EQ(form.GetAttribute(u"ID"_s), u"1$1002"_s);
  EXPECT_EQ(form.GetAttribute(u"Resource 1 URL"_s), sim.MediaUrl(u"1002"_s));
  EXPECT_FALSE(form.GetAttribute(u"Resource 2 URL"_s).isEmpty());
  EXPECT_EQ(form.GetAttribute(u"Resource 2 Not Testable"_s), u"a caption file, not media"_s);
  ASSERT_EQ(form.Resources->count(), 2);
  EXPECT_EQ(form.Resources->currentIndex(), 0);
  const auto *model = qobject_cast<QStandardItemModel *>(form.Resources->model());
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->item(0)->isEnabled());
  EXPECT_FALSE(model->item(1)->isEnabled());
  EXPECT_TRUE(form.Resources->itemText(1).endsWith(u"(not testable: a caption file, not media)"_s))
      << form.Resources->itemText(1).toStdString();

  // A container's own fields, and no resource to choose.
  form.DirectoryTree->setCurrentItem(music);
  EXPECT_EQ(form.GetAttribute(u"Title"_s), u"Music"_s);
  EXPECT_EQ(form.GetAttribute(u"Child Count"_s), u"2"_s);
  EXPECT_EQ(form.Resources->count(), 0);
}

TEST(Directory, StartRunsTheSuiteOnTheChosenResource) {
  TSimServer sim(u"127.0.3.63"_s, SimArgs());
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.show();
  form.SelectMediaServer(Entry(sim), Service(sim));
  ASSERT_TRUE(Idle(form));
  QTreeWidgetItem *music = Open(form, u"Music"_s);
  ASSERT_NE(music, nullptr);
  ASSERT_TRUE(Choose(form, music, u"Long Enough"_s));

  form.StartTestBtn->click();
  EXPECT_FALSE(form.StartTestBtn->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return form.StartTestBtn->isEnabled(); }, 240000));
  EXPECT_TRUE(form.SaveBtn->isEnabled());
  const QStringList lines = form.LogLines();
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), u"Ostrane OV Server Tester: Starting Test Suite"_s);
  EXPECT_TRUE(lines.contains(u"Test parameters: Server URL: "_s + sim.MediaUrl(u"1001"_s)));
  EXPECT_TRUE(lines.contains(u"Test parameters: Media duration: 180.00 seconds"_s));
  EXPECT_EQ(lines.last(), u"Test result: Information ( Test suite Completed )"_s);
}

TEST(Directory, AFailedBrowseSaysWhatFailedAndTheWindowStaysUsable) {
  TSimServer sim(u"127.0.3.64"_s, SimArgs({u"--cd-fault"_s, u"result-not-xml"_s}));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  TForm form(NoSelection);
  form.SelectMediaServer(Entry(sim), Service(sim));
  ASSERT_TRUE(Idle(form));
  const QString note = form.DirectoryNote->text();
  EXPECT_TRUE(note.startsWith(u"Could not read the directory's root: "_s)) << note.toStdString();
  EXPECT_GT(note.size(), QString(u"Could not read the directory's root: "_s).size());
  EXPECT_EQ(form.DirectoryTree->topLevelItemCount(), 0);
  // Start without an item does nothing.
  form.StartTestBtn->click();
  EXPECT_TRUE(form.StartTestBtn->isEnabled());
  EXPECT_EQ(form.RunningTest(), nullptr);

  // Refresh tries again, with the same message.
  form.RefreshBtn->click();
  EXPECT_TRUE(form.DirectoryBusy());
  ASSERT_TRUE(Idle(form));
  EXPECT_EQ(form.DirectoryNote->text(), note);

  // The same server's web service fills the track list: the Orvane view is back.
  form.SelectServer(u"  server"_s, sim.Address());
  ASSERT_TRUE(WaitUntil([&] { return !form.WebServiceBusy(); }, 60000));
  EXPECT_FALSE(form.DirectoryShown());
  EXPECT_FALSE(form.Tracks->isHidden());
  EXPECT_TRUE(form.DirectoryTree->isHidden());
  EXPECT_EQ(form.Tracks->count(), 3);
  EXPECT_EQ(form.GetAttribute(u"Key"_s), u"1001"_s);
}

// The POSTs of Browse that reached the simulator.
int BrowseRequests(const TSimServer &ASim) {
  int count = 0;
  for (const QByteArray &head : ASim.RecordedRequests())
    if (head.startsWith("POST /ContentDirectory/control "))
      ++count;
  return count;
}

TEST(Directory, ABrowseOnItsWayIsCancelledAndClosingTheWindowEndsIt) {
  TSimServer sim(u"127.0.3.65"_s, SimArgs({u"--cd-fault"_s, u"trickle-answer"_s}));
  ASSERT_TRUE(sim.IsRunning()) << sim.Error().toStdString();
  auto form = std::make_unique<TForm>(NoSelection);
  form->show();
  form->SelectMediaServer(Entry(sim), Service(sim));
  // The answer trickles for a minute: wait until the request has arrived.
  ASSERT_TRUE(WaitUntil([&] { return BrowseRequests(sim) == 1; }, 60000));
  ASSERT_TRUE(form->DirectoryBusy());

  // Cancelled: the window is free at once, and Refresh browses anew.
  form->CancelBrowsing();
  EXPECT_FALSE(form->DirectoryBusy());
  EXPECT_EQ(form->DirectoryTree->topLevelItemCount(), 0);
  form->RefreshBtn->click();
  ASSERT_TRUE(WaitUntil([&] { return BrowseRequests(sim) == 2; }, 60000));
  ASSERT_TRUE(form->DirectoryBusy());

  // The window goes with its browse still on its way: the worker is cancelled
  // and awaited, and nothing asks the server again.
  form.reset();
  QCoreApplication::processEvents();
  EXPECT_EQ(BrowseRequests(sim), 2);
}

} // namespace
