#pragma once

#include <QString>
#include <QStringView>

// The text as HTML character data or a quoted attribute value: & < > " ' become
// references; C0 control characters other than tab and line feed, and DEL,
// become their visible pictures (U+2400...), so a carriage return or a NUL in a
// header shows where it was; a C1 control and an invisible format character (a
// bidirectional override such as U+202E, which would reorder what follows it)
// become visible escapes as in the results log ("\x9b", "\u202e"); a lone
// surrogate becomes U+FFFD.
QString HtmlEscape(QStringView AText);
