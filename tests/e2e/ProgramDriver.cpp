/*
 * Drives the main window through the widgets a user would use. TServerConfirmer and
 * SaveThroughDialog each hand a TModalDriver two lambdas: one recognises the dialog, and one
 * answers it. The answering lambda returns false while the dialog is not ready and true once it
 * has answered. ChooseTrack and RunWholeSuite press controls, then poll with WaitUntil until the
 * window reports it is idle.
 */
#include "ProgramDriver.h"

#include "MainForm.h"
#include "SelectServerForm.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

using namespace Qt::StringLiterals;

// The predicate accepts any widget of the selection dialog's class. The action fills FRows and
// FSelected before pressing Select, so ShownRows and SelectedRow describe the last dialog
// answered.
TServerConfirmer::TServerConfirmer(std::function<void(TSelectServerDialog &)> AOnListShown)
    : FOnListShown(std::move(AOnListShown)),
      FDriver([](QWidget *w) { return qobject_cast<TSelectServerDialog *>(w) != nullptr; },
              [this](QWidget *w) {
                auto *dialog = qobject_cast<TSelectServerDialog *>(w);
                auto *ok = dialog->findChild<QPushButton *>(u"OkBtn"_s);
                const auto *list = dialog->findChild<QListWidget *>(u"ListBox"_s);
                // Until the search ends and both widgets are found by object name, nothing is read
                // or pressed, and the action reports false.
                if (dialog->IsSearching() || !ok || !list)
                  return false;
                // Cleared first so that a later dialog replaces the rows noted from an earlier one
                // instead of adding to them.
                FRows.clear();
                for (int row = 0; row < list->count(); ++row)
                  FRows.append(list->item(row)->text());
                // Taken before the callback runs, so a selection the callback makes is not what
                // SelectedRow returns.
                FSelected = dialog->Server();
                if (FOnListShown)
                  FOnListShown(*dialog);
                // Without a server found Select stays disabled: the click is
                // then a no-op and the dialog is left to the caller's timeout.
                ok->click();
                return true;
              }) {}

void ChooseTrack(TMainFormClass &AForm, int AIndex) {
  AForm.Tracks->setCurrentIndex(AIndex);
  // setCurrentIndex alone does not emit activated, which QComboBox emits only for user choices. It
  // is emitted by hand so the window reacts as it does to a user's pick.
  emit AForm.Tracks->activated(AIndex);
  // The attributes come from a worker; the grid shows them once it is idle.
  WaitUntil([&] { return !AForm.WebServiceBusy(); }, 60000);
}

QList<QPair<QString, QString>> AttributeRows(const TMainFormClass &AForm) {
  QList<QPair<QString, QString>> rows;
  // Row 0 is the heading. With one row or none the result is empty.
  for (int row = 1; row < AForm.AttrsRowCount(); ++row)
    rows.append({AForm.AttrsCell(0, row), AForm.AttrsCell(1, row)});
  return rows;
}

bool RunWholeSuite(TMainFormClass &AForm, int ATimeoutMs) {
  AForm.StartTestBtn->click();
  // Start is disabled while the run lasts, so its being enabled again marks the end.
  return WaitUntil([&] { return AForm.StartTestBtn->isEnabled(); }, ATimeoutMs);
}

QString SaveThroughDialog(TMainFormClass &AForm, const QString &ADirectory, QString *AProposed) {
  QFileDialog *dialog = AForm.SaveReportDlg;
  // Matches only the form's own save dialog instance. The by-reference captures stay valid because
  // saver lives until this function returns.
  TModalDriver saver([&](QWidget *w) { return w == dialog; },
                     [&](QWidget *) {
                       auto *name = dialog->findChild<QLineEdit *>(u"fileNameEdit"_s);
                       if (!name)
                         return false;
                       // Read before the folder is changed, since that change may clear it.
                       const QString proposed = name->text();
                       if (AProposed)
                         *AProposed = proposed;
                       // A change of folder may clear the name: it is given again.
                       dialog->setDirectory(ADirectory);
                       name->setText(proposed);
                       // Calls the dialog's accept slot by name, which accepts it as the Save
                       // button would.
                       QMetaObject::invokeMethod(dialog, "accept");
                       return true;
                     });
  AForm.SaveBtn->click();
  // Empty when the dialog was never answered or it selected no file.
  if (!saver.Done() || dialog->selectedFiles().isEmpty())
    return {};
  return dialog->selectedFiles().first();
}
