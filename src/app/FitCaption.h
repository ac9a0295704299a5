#pragma once

class TCheckBox;
class TLabel;

// Keeps a label's caption inside its designed box: the desktop's substitute
// for the designed font is often wider, so the font shrinks (never below a
// readable size) until the caption fits, wrapped when the label wraps.
void FitCaption(TLabel *label);
// The same for a check box: its box and caption stay inside its designed width.
void FitCaption(TCheckBox *checkBox);
