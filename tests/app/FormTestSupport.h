#pragma once

// What the main window's tests start from: the window's class under a short
// name, the first activation that opens no server selection, and reading a
// file the window saved.

#include "MainForm.h"

#include <QByteArray>
#include <QFile>
#include <QString>

using TForm = TMainFormClass;
inline constexpr auto NoSelection = TMainFormClass::TFirstActivation::Nothing;

// The bytes of APath, or "<unreadable>".
inline QByteArray ReadFile(const QString &APath) {
  QFile file(APath);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}
