#pragma once

#include <QFrame>

enum class TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine };

// A sunken line or box; the default is a horizontal rule.
class TBevel : public QFrame {
    Q_OBJECT
public:
    explicit TBevel(QWidget *parent = nullptr);

    TBevelShape Shape() const { return shape_; }
    void SetShape(TBevelShape shape);

private:
    TBevelShape shape_ = TBevelShape::bsTopLine;
};
