#pragma once

// A request or response head as an exchange carries it, split into its start
// line and its fields as they were sent: the HAR's headers, the waterfall's
// range labels and the curl command of a request all read a head this one way.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

#include <utility>

struct THeadFields {
  QString StartLine;
  QList<std::pair<QString, QString>> Fields; // name and value, trimmed; folded lines joined
  qint64 Size = -1; // bytes of the head, up to and including its empty line; -1 without a head

  // The first field of that name (letter case ignored); a null string when there is none.
  QString Value(QStringView AName) const;
};

// The head's lines (CR LF or LF). A line without a colon is no field and is
// left out (the traffic log shows it as it came).
THeadFields SplitHead(const QByteArray &AHead);
