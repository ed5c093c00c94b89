#pragma once

// HTTP Archive 1.2 as a reader of it requires: the fields every object must
// have and their types, times in ISO 8601, pages that entries name, timings
// in range and an entry's time the sum of its phases.

#include <QByteArray>
#include <QStringList>

// What makes AHar invalid as an HTTP Archive 1.2; empty when it is valid.
QStringList HarErrors(const QByteArray &AHar);
