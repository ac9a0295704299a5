/*
 * A QFrame that draws each TBevelShape as a sunken frame; both line shapes draw the same
 * horizontal line.
 */
#include "ui/TBevel.h"

TBevel::TBevel(QWidget *parent) : QFrame(parent)
{
    // Called here so the QFrame shape and shadow match the member's default; the member default
    // alone does not set them.
    SetShape(TBevelShape::bsTopLine);
}

void TBevel::SetShape(TBevelShape shape)
{
    shape_ = shape;
    switch (shape) {
    case TBevelShape::bsTopLine:
    case TBevelShape::bsBottomLine:
        setFrameShape(QFrame::HLine);
        break;
    case TBevelShape::bsBox:
        setFrameShape(QFrame::Box);
        break;
    case TBevelShape::bsFrame:
        setFrameShape(QFrame::Panel);
        break;
    }
    setFrameShadow(QFrame::Sunken);
}
