// The server selection dialog on the offscreen platform, with a real search
// against simulated servers: its three states, what it yields, what it
// refuses while the search runs, and its box "All media servers" (each test
// with a settings folder of its own).

#include "DeviceFinder.h"
#include "DiscoveryTestSupport.h"
#include "ProgramSettings.h"
#include "SelectServerForm.h"
#include "SimServer.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <ostream>
#include <set>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The description a simulated server gives when started without --description.
const QString COrvane = u"Orvane Media Server"_s;

// The rows shown while searching: an empty first row, then the message.
const QStringList CSearchingRows = {
    QString(), u"  Searching for Orvane Servers \u21D2 Please wait (about 20 seconds) .."_s};
// The rows shown when no matching server was found: a blank row, the message, another blank row
// and three hints.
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
  // Controls are looked up by object name, so a renamed control becomes null. Each test asserts
  // the pointers it needs before using them.
  explicit TControls(TSelectServerDialog &ADialog)
      : OkBtn(ADialog.findChild<QPushButton *>(u"OkBtn"_s)),
        CancelBtn(ADialog.findChild<QPushButton *>(u"CancelBtn"_s)),
        ListBox(ADialog.findChild<QListWidget *>(u"ListBox"_s)),
        ProgressBar(ADialog.findChild<QProgressBar *>(u"ProgressBar"_s)),
        AllBox(ADialog.findChild<QCheckBox *>(u"AllMediaServersBox"_s)) {}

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
  QCheckBox *AllBox;
};

void PressKey(QWidget *AWidget, int AKey) {
  // Events are sent directly to the widget, bypassing keyboard focus, and are delivered
  // synchronously before sendEvent returns.
  QKeyEvent press(QEvent::KeyPress, AKey, Qt::NoModifier);
  QKeyEvent release(QEvent::KeyRelease, AKey, Qt::NoModifier);
  QApplication::sendEvent(AWidget, &press);
  QApplication::sendEvent(AWidget, &release);
}

void DoubleClick(QListWidget *AList, int ARow) {
  // visualItemRect is in viewport coordinates, which is why the events go to the viewport rather
  // than the list widget.
  const QPoint at = AList->visualItemRect(AList->item(ARow)).center();
  QWidget *viewport = AList->viewport();
  QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, viewport->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, at, viewport->mapToGlobal(at),
                          Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  // Press, release, double-click, release: the same sequence a real double click produces, so item
  // views that react to the press or the double-click both see it.
  QApplication::sendEvent(viewport, &press);
  QApplication::sendEvent(viewport, &release);
  QApplication::sendEvent(viewport, &doubleClick);
  QApplication::sendEvent(viewport, &release);
}

class SelectServerDialogTest : public testing::Test {
protected:
  void SetUp() override {
    // Remembered choices go to this test's own folder.
    ASSERT_TRUE(FSettingsDir.isValid());
    // Both native and INI user-scope settings point at this test's temporary folder. A remembered
    // "All media servers" choice therefore never leaks between tests, whichever format
    // ProgramSettings uses.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, FSettingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, FSettingsDir.path());
    // The dialog is window-modal to this window, and the tests check its cursor, so it must exist
    // and be shown.
    FMainWindow.resize(800, 600);
    FMainWindow.show();
  }
  // Waits for any search a test left running, so a search's late hand-over cannot land in the next
  // test.
  void TearDown() override { EXPECT_TRUE(TSearchThread::WaitForAll(30000)); }

  // Opens a dialog (window-modal, without blocking) and waits for its search to end.
  std::unique_ptr<TSelectServerDialog> OpenAndWait() {
    auto dialog = std::make_unique<TSelectServerDialog>(&FMainWindow);
    // open() returns at once, unlike exec(). The wait then keeps processing events until
    // IsSearching() turns false, or for at most 30 s.
    dialog->open();
    EXPECT_TRUE(WaitUntil([&] { return !dialog->IsSearching(); }, 30000));
    return dialog;
  }

  void StartServers(std::initializer_list<std::pair<int, QStringList>> AServers) {
    for (const auto &[last, args] : AServers) {
      // Servers stay running until the fixture is destroyed. They are declared after the main
      // window, so they are destroyed before it.
      FServers.push_back(std::make_unique<TSimServer>(Addr(last), args));
      ASSERT_TRUE(FServers.back()->IsRunning()) << FServers.back()->Error().toStdString();
    }
  }

  QTemporaryDir FSettingsDir;
  QWidget FMainWindow;
  std::vector<std::unique_ptr<TSimServer>> FServers;
};

TEST_F(SelectServerDialogTest, SearchingThenNoServerFound) {
  TSelectServerDialog dialog(&FMainWindow);
  TControls c(dialog);
  ASSERT_TRUE(c.OkBtn && c.CancelBtn && c.ListBox && c.ProgressBar);

  // The window itself.
  EXPECT_EQ(dialog.windowTitle(), u"Select the OV Server to be analysed"_s);
  // The window has a fixed size: equal minimum and maximum, and no close, system menu or min/max
  // buttons.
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
  // A progress bar with equal minimum and maximum shows a busy indicator instead of a value.
  EXPECT_EQ(c.ProgressBar->minimum(), c.ProgressBar->maximum()); // marquee
  EXPECT_EQ(dialog.cursor().shape(), Qt::WaitCursor);
  EXPECT_EQ(c.ListBox->cursor().shape(), Qt::WaitCursor);
  // The wait cursor is set on the parent window too, and must be restored there when the search
  // ends.
  EXPECT_EQ(FMainWindow.cursor().shape(), Qt::WaitCursor);
  EXPECT_TRUE(dialog.Server().isEmpty());
  EXPECT_TRUE(dialog.IpAddr().isEmpty());

  bool shown = false;
  // ServersShown fires when the search result is put into the list, which ends the searching
  // state.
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
  // With servers found, the first row is selected right away, so Select works without clicking a
  // row.
  EXPECT_EQ(c.Rows(), QStringList{Entry(COrvane, Addr(21))});
  EXPECT_TRUE(c.ListBox->isEnabled());
  EXPECT_EQ(c.ListBox->currentRow(), 0);
  EXPECT_TRUE(c.OkBtn->isEnabled());
  EXPECT_TRUE(c.CancelBtn->isEnabled());
  EXPECT_FALSE(c.ProgressBar->isVisible());
  EXPECT_EQ(dialog->cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(FMainWindow.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(dialog->Server(), Entry(COrvane, Addr(21)));
  // IpAddr() is the text behind the row's first U+00A0, here just the host.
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
  // No matching server runs, so the only row comes from the scripted answer, whose document cannot
  // be fetched.
  EXPECT_EQ(dialog->Server(), Entry({}, {}));
  EXPECT_TRUE(dialog->IpAddr().isEmpty());
  // Select stays enabled even though IpAddr() is empty.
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
  // close() returns false when the dialog refuses the close request.
  EXPECT_FALSE(dialog.close());
  dialog.reject();
  c.OkBtn->click();
  c.CancelBtn->click();
  // Lets any queued reaction to the attempts above run before checking that none of them closed
  // the dialog.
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
  // How the row gets confirmed, given the dialog and its controls.
  std::function<void(TSelectServerDialog &, TControls &)> Confirm;
  // The row that is current after confirming: the one the double click hit, otherwise the first.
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
  // Rows appear in the order answers arrive, so either host may end up in a given row.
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
    // Deferred like the confirm cases, so Cancel is pressed from within exec()'s loop after the
    // list is shown.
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
  // The first simulator is gone before reopening, so only a fresh search can give the second
  // server's row.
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
  // Destroying the dialog restores the parent window's cursor right away, even though the search
  // has not ended.
  EXPECT_EQ(FMainWindow.cursor().shape(), Qt::ArrowCursor);
  // The search keeps running after its dialog is destroyed.
  EXPECT_EQ(TSearchThread::LiveCount(), 1);
  // The search still ends and its hand-over finds no dialog.
  EXPECT_TRUE(TSearchThread::WaitForAll(30000));
  EXPECT_EQ(TSearchThread::LiveCount(), 0);
}

// --- All media servers --------------------------------------------------------

QString MediaRow(const QString &AName, const QString &AModel, const QString &AHost) {
  return u"  "_s + AName + u" ("_s + AModel + u") on"_s + QChar(0x00A0) + AHost;
}

std::set<QString> RowSet(const TControls &AControls) {
  // A set, because rows follow answer order, which varies from run to run.
  const QStringList rows = AControls.Rows();
  return {rows.begin(), rows.end()};
}

bool Remembered() {
  // Reads the remembered box state, treating a missing key as unchecked.
  return ProgramSettings().value(TSelectServerDialog::AllMediaServersKey(), false).toBool();
}

TEST_F(SelectServerDialogTest, AllMediaServersBoxTogglesTheListAndIsRemembered) {
  StartServers({{40, {u"--description"_s, u"Den"_s}}});
  TCannedMediaServers others(37);
  ASSERT_TRUE(others.IsReady());
  const std::set<QString> allRows = {MediaRow(u"Shelf: media & more"_s, u"Shelf Media"_s, Addr(37)),
                                     MediaRow(u"Attic"_s, u"Attic Server"_s, Addr(38)),
                                     MediaRow(u"Nowhere"_s, u"Shelf Media"_s, Addr(39)),
                                     MediaRow(u"Orvane (127.0.6.40)"_s, u"Orvane"_s, Addr(40))};

  {
    auto dialog = std::make_unique<TSelectServerDialog>(&FMainWindow);
    TControls c(*dialog);
    ASSERT_TRUE(c.AllBox);
    int shown = 0;
    QObject::connect(dialog.get(), &TSelectServerDialog::ServersShown, [&] { ++shown; });
    dialog->open();
    // Nothing to operate while searching: the box takes the marquee's place after it.
    EXPECT_FALSE(c.AllBox->isVisible());
    EXPECT_EQ(c.Rows(), CSearchingRows);
    ASSERT_TRUE(WaitUntil([&] { return !dialog->IsSearching(); }, 30000));
    EXPECT_TRUE(c.AllBox->isVisible());
    EXPECT_FALSE(c.AllBox->isChecked());
    EXPECT_EQ(c.AllBox->text(), u"All media servers"_s);
    EXPECT_EQ(c.Rows(), QStringList{Entry(u"Den"_s, Addr(40))});
    ASSERT_TRUE(dialog->SelectedServer());
    EXPECT_TRUE(dialog->SelectedServer()->IsOrvane());

    // Checking the box writes the setting at once and rebuilds the list from the result already
    // held.
    c.AllBox->click();
    EXPECT_TRUE(Remembered());
    EXPECT_EQ(RowSet(c), allRows);
    EXPECT_EQ(shown, 1); // a new list, not a new search result
    EXPECT_EQ(c.ListBox->currentRow(), 0);
    EXPECT_TRUE(c.OkBtn->isEnabled());
    // The record comes from the row's data, not from its text.
    const QList<QListWidgetItem *> attic =
        c.ListBox->findItems(MediaRow(u"Attic"_s, u"Attic Server"_s, Addr(38)), Qt::MatchExactly);
    ASSERT_EQ(attic.size(), 1);
    c.ListBox->setCurrentItem(attic[0]);
    // Changing the row text to another host shows that the chosen host is not parsed from the
    // text.
    attic[0]->setText(u"changed on"_s + QChar(0x00A0) + u"10.9.9.9"_s);
    c.OkBtn->click();
    EXPECT_EQ(dialog->result(), TSelectServerDialog::mrOk);
    const std::optional<TServerRecord> chosen = dialog->SelectedServer();
    ASSERT_TRUE(chosen);
    EXPECT_FALSE(chosen->IsOrvane());
    EXPECT_EQ(chosen->Host, Addr(38));
    EXPECT_EQ(*chosen, TWinApiSearchThread::ServerRecord(others.Expected()[1]));
  }

  // Remembered: the next dialog lists every media server from the start.
  auto dialog = std::make_unique<TSelectServerDialog>(&FMainWindow);
  TControls c(*dialog);
  // The box is checked from the setting as soon as the dialog is built, before open(). The
  // searching message then names media servers instead.
  EXPECT_TRUE(c.AllBox->isChecked());
  EXPECT_EQ(
      c.Rows(),
      (QStringList{QString(),
                   u"  Searching for Media Servers \u21D2 Please wait (about 20 seconds) .."_s}));
  dialog->open();
  ASSERT_TRUE(WaitUntil([&] { return !dialog->IsSearching(); }, 30000));
  EXPECT_EQ(RowSet(c), allRows);
  c.AllBox->click();
  // Unchecking writes the setting back, and the list returns to the matching servers.
  EXPECT_FALSE(Remembered());
  EXPECT_EQ(c.Rows(), QStringList{Entry(u"Den"_s, Addr(40))});
  // The host behind the first U+00A0 of the remaining row.
  EXPECT_EQ(dialog->IpAddr(), Addr(40));
}

// The row shows the server's texts (as found in the Orvane list, escaped in
// the list of every media server); the host is the record's, whatever the row
// shows before it: a description or a name that holds the separator U+00A0,
// or a tab.
TEST_F(SelectServerDialogTest, TheSelectedHostIsTheRecordsWhateverTheRowShows) {
  const QString description = u"Den\u00A0Box"_s;
  const QString model = u"Shelf\u00A0\tA"_s;
  // Server 35 has a U+00A0 in its description. Server 36 has a U+00A0 and a tab in its model name,
  // so it shows only in the list of all media servers.
  StartServers({{35, {u"--description"_s, description}}, {36, {u"--model"_s, model}}});
  auto dialog = OpenAndWait();
  TControls c(*dialog);
  struct TCase {
    bool All;          // the box "All media servers"
    QString Row;       // the row as shown
    QString Host;      // the record's host
    QString TextPiece; // what the row's text holds behind its first U+00A0
  };
  // The tab is shown as the two characters backslash and t.
  const QString shownModel = u"Shelf\u00A0\\tA"_s;
  const TCase cases[] = {
      {false, Entry(description, Addr(35)), Addr(35), u"Box on\u00A0"_s + Addr(35)},
      {true, MediaRow(shownModel + u" ("_s + Addr(36) + u")"_s, shownModel, Addr(36)), Addr(36),
       u"\\tA ("_s + Addr(36) + u") ("_s + shownModel + u") on\u00A0"_s + Addr(36)},
  };
  for (const TCase &entry : cases) {
    SCOPED_TRACE(entry.Row.toStdString());
    // Sets the box to the state the case needs, clicking only if it differs.
    if (c.AllBox->isChecked() != entry.All)
      c.AllBox->click();
    const QList<QListWidgetItem *> rows = c.ListBox->findItems(entry.Row, Qt::MatchExactly);
    ASSERT_EQ(rows.size(), 1) << c.Rows().join(u'|').toStdString();
    c.ListBox->setCurrentItem(rows[0]);
    EXPECT_EQ(dialog->Server(), entry.Row);
    EXPECT_EQ(dialog->IpAddr(), entry.TextPiece);
    ASSERT_TRUE(dialog->SelectedServer());
    EXPECT_EQ(dialog->SelectedServer()->Host, entry.Host);
  }
}

TEST_F(SelectServerDialogTest, AllMediaServersBoxWithOnlyOtherServersFound) {
  // Only servers that are no Orvane servers: the Orvane list has its hints
  // (and nothing to select), the list of every media server has them.
  TCannedMediaServers others(37);
  ASSERT_TRUE(others.IsReady());
  auto dialog = OpenAndWait();
  TControls c(*dialog);
  EXPECT_EQ(c.Rows(), CHintRows);
  EXPECT_FALSE(c.OkBtn->isEnabled());
  EXPECT_FALSE(dialog->SelectedServer());

  c.AllBox->click();
  // The three canned servers: the rows are enabled and a record is selected.
  EXPECT_EQ(c.ListBox->count(), 3);
  EXPECT_TRUE(c.OkBtn->isEnabled());
  EXPECT_TRUE(c.ListBox->isEnabled());
  ASSERT_TRUE(dialog->SelectedServer());

  c.AllBox->click();
  // Going back restores the hints, with nothing selectable.
  EXPECT_EQ(c.Rows(), CHintRows);
  EXPECT_FALSE(c.OkBtn->isEnabled());
  EXPECT_FALSE(c.ListBox->isEnabled());
  EXPECT_FALSE(dialog->SelectedServer());
}

TEST_F(SelectServerDialogTest, AllMediaServersBoxWithNothingFound) {
  // Stored before the dialog is built, so it starts with the box checked.
  ProgramSettings().setValue(TSelectServerDialog::AllMediaServersKey(), true);
  auto dialog = OpenAndWait();
  TControls c(*dialog);
  EXPECT_TRUE(c.AllBox->isChecked());
  QStringList hints = CHintRows;
  // With the box checked, only the hint message's wording changes.
  hints[1] = u"  No Media Servers were found \u21D2 Please check the following points:"_s;
  EXPECT_EQ(c.Rows(), hints);
  c.AllBox->click();
  EXPECT_EQ(c.Rows(), CHintRows);
}

} // namespace
