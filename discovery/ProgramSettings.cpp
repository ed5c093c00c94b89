/*
 * Every caller opens one store, named by the same organization and application.
 */
#include "ProgramSettings.h"

using namespace Qt::StringLiterals;

QSettings ProgramSettings() {
  return QSettings(u"OVServerTester"_s, u"OVServerTester"_s);
}
