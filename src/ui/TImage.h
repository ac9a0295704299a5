#pragma once

#include <QLabel>

// A picture, drawn at its own size unless Stretch is set.
class TImage : public QLabel {
    Q_OBJECT
public:
    explicit TImage(QWidget *parent = nullptr);

    // False when the image cannot be read.
    bool LoadPicture(const QString &path);
    void SetPicture(const QPixmap &picture);
    bool Stretch() const { return hasScaledContents(); }
    void SetStretch(bool stretch) { setScaledContents(stretch); }
    bool Transparent() const { return !autoFillBackground(); }
    void SetTransparent(bool transparent) { setAutoFillBackground(!transparent); }
};
