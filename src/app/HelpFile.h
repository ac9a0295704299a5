#pragma once

#include <QString>

// The help page: the installed one next to the program, or the source tree's
// when the program runs from its build tree.
QString DefaultHelpFile();
