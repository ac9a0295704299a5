#pragma once

class TLabel;

// Keeps a label's caption inside its designed box: the desktop's substitute
// for the designed font is often wider, so the font shrinks (never below a
// readable size) until the caption fits, wrapped when the label wraps.
void FitCaption(TLabel *label);
