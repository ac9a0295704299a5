/*
 * Shows a picture in a label, anchored at the top-left corner and transparent by default; loading
 * from a file goes through SetPicture.
 */
#include "ui/TImage.h"

#include <QPixmap>

TImage::TImage(QWidget *parent) : QLabel(parent)
{
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAutoFillBackground(false);
}

bool TImage::LoadPicture(const QString &path)
{
    QPixmap picture;
    if (!picture.load(path))
        return false;
    SetPicture(picture);
    return true;
}

void TImage::SetPicture(const QPixmap &picture)
{
    setPixmap(picture);
}
