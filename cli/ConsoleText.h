#pragma once

// Text for a terminal or a pipe: the runner's one way to put a text on
// standard output or standard error, in the locale's encoding.

#include <QString>

#include <cstdio>

// Writes AText to AStream in the locale's encoding and flushes it; false when
// not every byte could be written (a closed pipe, a full disk).
bool WriteText(std::FILE *AStream, const QString &AText);

// "ovseektest: AMessage" on standard error; returns the exit status of a
// run that cannot go on (ExitTrouble).
int Trouble(const QString &AMessage);
