#pragma once

#include <vector>

#include <QSize>

class TForm;

// The desktop as the program sees it: the primary screen's size and the forms
// that exist, in creation order.
class TScreen {
public:
    static int Width();
    static int Height();
    static QSize Size();
    static const std::vector<TForm *> &Forms();

private:
    friend class TForm;
    static void AddForm(TForm *form);
    static void RemoveForm(TForm *form);
};
