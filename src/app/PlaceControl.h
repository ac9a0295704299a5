#pragma once

#include <QString>
#include <QWidget>

// Creates a control of a window the way the designer lays it out: named (the
// name the stored properties and the rest of the program find it by), owned
// by its parent and at its designed place and size.
template <class T> T *PlaceControl(QWidget *parent, const char *name, int left, int top, int width, int height)
{
    auto *control = new T(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(left, top, width, height);
    return control;
}

// The same for a control that sizes itself (an auto-sized label): only placed.
template <class T> T *PlaceControl(QWidget *parent, const char *name, int left, int top)
{
    auto *control = new T(parent);
    control->setObjectName(QString::fromLatin1(name));
    control->move(left, top);
    return control;
}

// A control with a caption: placed as above, then captioned.
template <class T, class... Place>
T *PlaceCaptioned(QWidget *parent, const char *name, const QString &caption, Place... place)
{
    auto *control = PlaceControl<T>(parent, name, place...);
    control->SetCaption(caption);
    return control;
}
