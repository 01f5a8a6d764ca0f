#pragma once

#include <QString>

// The product's fixed names and numbers.

extern const char *const kProgramVersion; // "3.1.16"
extern const int kBuildNumber;            // 16

// "Corvelstane Chat Rescue" through the translation (context QObject): the
// title of every box and of the main window.
QString productTitle();
