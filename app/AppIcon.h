#pragma once

#include <QIcon>

// The tester's own window icon: a monitor with a curve, drawn at run time so
// that no image format plugin is needed.
QIcon MakeAppIcon();
