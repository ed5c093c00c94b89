#pragma once

// Drives the program's window the way its user does: answers the server
// selection that the first activation opens, picks a track, starts the suite
// and waits for its end, saves the results through the Save button's file
// dialog. Shared by the end-to-end tests and the program that takes the
// README's pictures.

#include "AppTestSupport.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class TMainFormClass;
class TSelectServerDialog;

// Answers the server selection dialog as soon as one is shown: once its search
// has handed the list over, notes the rows shown, lets AOnListShown look at the
// dialog and presses Select (OkBtn).
class TServerConfirmer {
public:
  explicit TServerConfirmer(std::function<void(TSelectServerDialog &)> AOnListShown = {});
  bool Done() const { return FDriver.Done(); }
  QStringList ShownRows() const { return FRows; }
  QString SelectedRow() const { return FSelected; }

private:
  QStringList FRows;
  QString FSelected;
  std::function<void(TSelectServerDialog &)> FOnListShown;
  TModalDriver FDriver; // last: its action uses the members above
};

// Picks track AIndex of the window's list as the user does: the list's
// activation reloads the grid; returns once the grid shows the track.
void ChooseTrack(TMainFormClass &AForm, int AIndex);

// The grid's rows below its heading, as (name, value).
QList<QPair<QString, QString>> AttributeRows(const TMainFormClass &AForm);

// Presses Start; true when the run has ended (Start enabled again) within
// ATimeoutMs.
bool RunWholeSuite(TMainFormClass &AForm, int ATimeoutMs);

// Presses Save and accepts the file dialog with the name it proposes, in
// ADirectory. Returns the path written (empty when no file dialog came) and
// the proposed name in AProposed.
QString SaveThroughDialog(TMainFormClass &AForm, const QString &ADirectory, QString *AProposed);
