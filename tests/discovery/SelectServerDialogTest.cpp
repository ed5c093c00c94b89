// The server selection dialog on the offscreen platform, with a real search
// against simulated servers: its three states, what it yields, and what it
// refuses while the search runs.

#include "DiscoveryTestSupport.h"
#include "SelectServerForm.h"
#include "SimServer.h"

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include <ostream>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString COrvane = u"Orvane Media Server"_s;

const QStringList CSearchingRows = {
    QString(), u"  Searching for Orvane Servers \u21D2 Please wait (about 20 seconds) .."_s};
const QStringList CHintRows = {
    QString(),
    u"  No Orvane Servers were found \u21D2 Please check the following points:"_s,
    QString(),
    u"  a)  Enable Network Discovery in Windows Control Panel, Network & Sharing Center, "
    u"Advanced.."_s,
    u"  b)  Check that a Firewall is not blocking this application ( OstraneTrellis.Exe )"_s,
    u"  c)  Check that the Media Renderer is indeed running"_s};

// The dialog's controls, found by name.
struct TControls {
  explicit TControls(TSelectServerDialog &ADialog)
      : OkBtn(ADialog.findChild<QPushButton *>(u"OkBtn"_s)),
        CancelBtn(ADialog.findChild<QPushButton *>(u"CancelBtn"_s)),
        ListBox(ADialog.findChild<QListWidget *>(u"ListBox"_s)),
        ProgressBar(ADialog.findChild<QProgressBar *>(u"ProgressBar"_s)) {}

  QStringList Rows() const {
    QStringList rows;
    for (int i = 0; i < ListBox->count(); ++i)
      rows.append(ListBox->item(i)->text());
    return rows;
  }

  QPushButton *OkBtn;
  QPushButton *CancelBtn;
  QListWidget *ListBox;
  QProgressBar *ProgressBar;
};

void PressKey(QWidget *AWidget, int AKey) {
  QKeyEvent press(QEvent::KeyPress, AKey, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, AKey, Qt::NoModifier);
  QApplication::sendEvent(AWidget, &press);
  QApplication::sendEvent(AWidget, &release);
}

void DoubleClick(QListWidget *AList, int ARow) {
  const QPoint at = AList->visualItemRect(AList->item(ARow)).center();
  QWidget *viewport = AList->viewport();
  QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &press);
  QApplication::sendEvent(viewport, &release);
  QApplication::sendEvent(viewport, &doubleClick);
  QApplication::sendEvent(viewport, &release);
}

class SelectServerDialogTest : public testing::Test {
protected:
  void SetUp() override {
    FMainWindow.resize(800, 600);
    FMainWindow.show();
  }
  void TearDown() override { EXPECT_TRUE(TSearchThread::WaitForAll(30000)); }

  // Opens a dialog (window-modal, without blocking) and waits for its search to end.
  std::unique_ptr<TSelectServerDialog> OpenAndWait() {
    auto dialog = std::make_unique<TSelectServerDialog>(&FMainWindow);
    dialog->open();
    EXPECT_TRUE(WaitUntil([&] { return !dialog->IsSearching(); }, 30000));
    return dialog;
  }

  void StartServers(std::initializer_list<std::pair<int, QStringList>> AServers) {
    for (const auto &[last, args] : AServers) {
      FServers.push_back(std::make_unique<TSimServer>(Addr(last), args));
      ASSERT_TRUE(FServers.back()->IsRunning()) << FServers.back()->Error().toStdString();
    }
  }

  QWidget FMainWindow;
  std::vector<std::unique_ptr<TSimServer>> FServers;
};

TEST_F(SelectServerDialogTest, SearchingThenNoServerFound) {
  TSelectServerDialog dialog(&FMainWindow);
  TControls c(dialog);
  ASSERT_TRUE(c.OkBtn && c.CancelBtn && c.ListBox && c.ProgressBar);

  // The window itself.
  EXPECT_EQ(dialog.windowTitle(), u"Select the OV Server to be analysed"_s);
  EXPECT_EQ(dialog.size(), QSize(510, 176));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize());
  EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(dialog.windowFlags().testFlag(Qt::WindowMinMaxButtonsHint));
  EXPECT_EQ(dialog.font().pixelSize(), 11);
  EXPECT_EQ(c.OkBtn->text(), u"Select"_s);
  EXPECT_EQ(c.CancelBtn->text(), u"Cancel"_s);
  EXPECT_TRUE(c.OkBtn->isDefault());
  EXPECT_EQ(c.OkBtn->geometry(), QRect(340, 144, 75, 25));
  EXPECT_EQ(c.CancelBtn->geometry(), QRect(427, 144, 75, 25));
  EXPECT_EQ(c.ListBox->geometry(), QRect(8, 8, 494, 130));
  EXPECT_EQ(c.ProgressBar->geometry(), QRect(8, 148, 319, 17));

  // Searching, before and after it is shown.
  dialog.open();
  EXPECT_TRUE(dialog.IsSearching());
  EXPECT_EQ(c.Rows(), CSearchingRows);
  EXPECT_FALSE(c.ListBox->isEnabled());
  EXPECT_FALSE(c.OkBtn->isEnabled());
  EXPECT_FALSE(c.CancelBtn->isEnabled());
  EXPECT_TRUE(c.ProgressBar->isEnabled());
  EXPECT_TRUE(c.ProgressBar->isVisible());
  EXPECT_EQ(c.ProgressBar->minimum(), c.ProgressBar->maximum()); // marquee
  EXPECT_EQ(dialog.cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(c.ListBox->cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(FMainWindow.cursor().shape(), Qt::WaitCursor);
  EXPECT_TRUE(dialog.Server().isEmpty());
  EXPECT_TRUE(dialog.IpAddr().isEmpty());

  bool shown = false;
  QObject::connect(&dialog, &TSelectServerDialog::ServersShown, [&] { shown = true; });
  ASSERT_TRUE(WaitUntil([&] { return shown; }, 30000));

  // No server found.
  EXPECT_FALSE(dialog.IsSearching());
  EXPECT_EQ(c.Rows(), CHintRows);
  EXPECT_FALSE(c.ListBox->isEnabled());
  EXPECT_FALSE(c.OkBtn->isEnabled());
  EXPECT_TRUE(c.CancelBtn->isEnabled());
  EXPECT_FALSE(c.ProgressBar->isEnabled());
  EXPECT_FALSE(c.ProgressBar->isVisible());
  EXPECT_EQ(dialog.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(c.ListBox->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(FMainWindow.cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(dialog.Server().isEmpty());
  EXPECT_TRUE(dialog.IpAddr().isEmpty());

  // Enter does nothing with "Select" disabled; only Cancel closes.
  PressKey(&dialog, Qt::Key_Return);
  EXPECT_TRUE(dialog.isVisible());
  c.CancelBtn->click();
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.result(), TSelectServerDialog::mrCancel);
}

TEST_F(SelectServerDialogTest, ServersFoundFirstRowSelected) {
  StartServers({{21, {}}});
  auto dialog = OpenAndWait();
  TControls c(*dialog);
  EXPECT_EQ(c.Rows(), QStringList{Entry(COrvane, Addr(21))});
  EXPECT_TRUE(c.ListBox->isEnabled());
  EXPECT_EQ(c.ListBox->currentRow(), 0);
  EXPECT_TRUE(c.OkBtn->isEnabled());
  EXPECT_TRUE(c.CancelBtn->isEnabled());
  EXPECT_FALSE(c.ProgressBar->isVisible());
  EXPECT_EQ(dialog->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(FMainWindow.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(dialog->Server(), Entry(COrvane, Addr(21)));
  EXPECT_EQ(dialog->IpAddr(), Addr(21));
}

TEST_F(SelectServerDialogTest, IpAddrIsEverythingBehindTheFirstNoBreakSpace) {
  StartServers({{22, {u"--description"_s, u"Orvane\u00A0Box & Co"_s}}});
  auto dialog = OpenAndWait();
  EXPECT_EQ(dialog->Server(), Entry(u"Orvane\u00A0Box & Co"_s, Addr(22)));
  EXPECT_EQ(dialog->IpAddr(), u"Box & Co on\u00A0"_s + Addr(22));
}

TEST_F(SelectServerDialogTest, EntryWithEmptyHostGivesEmptyIpAddr) {
  TScriptedResponder responder({SsdpAnswer(
      {"LOCATION: http://127.0.6.23:52199/DeviceDescription.xml",
       "ST: urn:schemas-upnp-org:device:MediaServer:1", "SERVER: Linux/1.0 UPnP/1.0 Orvane/1.0"})});
  ASSERT_TRUE(responder.IsListening());
  auto dialog = OpenAndWait();
  EXPECT_EQ(dialog->Server(), Entry({}, {}));
  EXPECT_TRUE(dialog->IpAddr().isEmpty());
  EXPECT_TRUE(TControls(*dialog).OkBtn->isEnabled());
}

TEST_F(SelectServerDialogTest, NothingClosesItWhileSearching) {
  StartServers({{24, {}}});
  TSelectServerDialog dialog(&FMainWindow);
  TControls c(dialog);
  dialog.open();
  ASSERT_TRUE(dialog.IsSearching());

  PressKey(&dialog, Qt::Key_Escape);
  PressKey(&dialog, Qt::Key_Return);
  PressKey(c.ListBox, Qt::Key_Return);
  EXPECT_FALSE(dialog.close());
  dialog.reject();
  c.OkBtn->click();
  c.CancelBtn->click();
  QApplication::processEvents();
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_TRUE(dialog.IsSearching());
  EXPECT_EQ(c.Rows(), CSearchingRows);

  ASSERT_TRUE(WaitUntil([&] { return !dialog.IsSearching(); }, 30000));
  // Found: Esc and close requests still do nothing; only the buttons close.
  PressKey(&dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog.close());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.Server(), Entry(COrvane, Addr(24)));
}

struct TConfirmCase {
  const char *Name;
  std::function<void(TSelectServerDialog &, TControls &)> Confirm;
  int Row; // the row that ends selected
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const TConfirmCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Name;
}

class SelectServerConfirmTest : public SelectServerDialogTest,
                                public testing::WithParamInterface<TConfirmCase> {};

TEST_P(SelectServerConfirmTest, ConfirmsTheSelectedRow) {
  StartServers({{25, {}}, {26, {}}});
  TSelectServerDialog dialog(&FMainWindow);
  TControls c(dialog);
  // Confirmed from within exec(), as the main window runs it.
  QObject::connect(&dialog, &TSelectServerDialog::ServersShown, &dialog,
                   [&] { QTimer::singleShot(0, &dialog, [&] { GetParam().Confirm(dialog, c); }); });
  const int result = dialog.exec();
  EXPECT_EQ(result, TSelectServerDialog::mrOk);
  ASSERT_EQ(c.ListBox->count(), 2);
  EXPECT_EQ(c.ListBox->currentRow(), GetParam().Row);
  EXPECT_EQ(dialog.Server(), c.ListBox->item(GetParam().Row)->text());
  EXPECT_TRUE(dialog.IpAddr() == Addr(25) || dialog.IpAddr() == Addr(26));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SelectServerConfirmTest,
    testing::Values(
        TConfirmCase{"SelectButton", [](auto &, TControls &C) { C.OkBtn->click(); }, 0},
        TConfirmCase{"EnterKey", [](auto &D, TControls &) { PressKey(&D, Qt::Key_Return); }, 0},
        TConfirmCase{"EnterInList",
                     [](auto &, TControls &C) { PressKey(C.ListBox, Qt::Key_Return); }, 0},
        TConfirmCase{"DoubleClickOnSecondRow",
                     [](auto &, TControls &C) { DoubleClick(C.ListBox, 1); }, 1}),
    [](const testing::TestParamInfo<TConfirmCase> &AInfo) { return AInfo.param.Name; });

TEST_F(SelectServerDialogTest, CancelWithServersFound) {
  StartServers({{27, {}}});
  TSelectServerDialog dialog(&FMainWindow);
  QObject::connect(&dialog, &TSelectServerDialog::ServersShown, &dialog, [&] {
    QTimer::singleShot(0, &dialog, [&] { TControls(dialog).CancelBtn->click(); });
  });
  EXPECT_EQ(dialog.exec(), TSelectServerDialog::mrCancel);
}

TEST_F(SelectServerDialogTest, ReopeningRunsANewSearch) {
  auto first = std::make_unique<TSimServer>(Addr(28));
  ASSERT_TRUE(first->IsRunning()) << first->Error().toStdString();
  auto dialog = OpenAndWait();
  EXPECT_EQ(TControls(*dialog).Rows(), QStringList{Entry(COrvane, Addr(28))});
  dialog.reset();
  first.reset();

  TSimServer second(Addr(29), {u"--description"_s, u"Second"_s});
  ASSERT_TRUE(second.IsRunning()) << second.Error().toStdString();
  dialog = OpenAndWait();
  EXPECT_EQ(TControls(*dialog).Rows(), QStringList{Entry(u"Second"_s, Addr(29))});
}

TEST_F(SelectServerDialogTest, DestroyedWhileSearchingLeavesNoTrace) {
  StartServers({{30, {}}});
  auto dialog = std::make_unique<TSelectServerDialog>(&FMainWindow);
  dialog->open();
  EXPECT_EQ(FMainWindow.cursor().shape(), Qt::WaitCursor);
  dialog.reset();
  EXPECT_EQ(FMainWindow.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(TSearchThread::LiveCount(), 1);
  // The search still ends and its hand-over finds no dialog.
  EXPECT_TRUE(TSearchThread::WaitForAll(30000));
  EXPECT_EQ(TSearchThread::LiveCount(), 0);
}

} // namespace
