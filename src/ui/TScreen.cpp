/*
 * Keeps a process-wide list of forms in the order they were added, and reports the primary
 * screen's size, or 0 x 0 when there is no screen.
 */
#include "ui/TScreen.h"

#include <algorithm>

#include <QGuiApplication>
#include <QScreen>

namespace {

// A function-local static is built on first use, so forms can register during any static
// initialisation.
std::vector<TForm *> &FormList()
{
    static std::vector<TForm *> forms;
    return forms;
}

} // namespace

QSize TScreen::Size()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry().size() : QSize(0, 0);
}

int TScreen::Width()
{
    return Size().width();
}

int TScreen::Height()
{
    return Size().height();
}

const std::vector<TForm *> &TScreen::Forms()
{
    return FormList();
}

void TScreen::AddForm(TForm *form)
{
    FormList().push_back(form);
}

void TScreen::RemoveForm(TForm *form)
{
    auto &forms = FormList();
    // Removes every entry for the form, and does nothing if the form is not in the list.
    forms.erase(std::remove(forms.begin(), forms.end(), form), forms.end());
}
