#pragma once

#include <QPixmap>

// The main window's button pictures, drawn rather than loaded: each is two
// 16 x 16 images side by side, enabled then disabled (greyed).
QPixmap HideGlyph();
QPixmap MinimizeGlyph();
QPixmap ClockGlyph();
QPixmap HelpGlyph();
QPixmap AboutGlyph();
