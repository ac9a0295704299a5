/*
 * A QLineEdit whose OnKeyPress handler can rewrite or drop characters before they are typed. Key
 * presses and committed input-method text both go through FilterKey, and TypeCharacter inserts any
 * character that changed. OnChange follows textChanged.
 */
#include "ui/TEdit.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

#include "platform/ApplicationCore.h"

namespace {

constexpr char32_t kBackspace = 8;

} // namespace

TEdit::TEdit(QWidget *parent) : QLineEdit(parent)
{
    connect(this, &QLineEdit::textChanged, this, [this] {
        if (OnChange)
            ApplicationCore::Guard(this, [&] { OnChange(this); });
    });
}

void TEdit::SetText(const QString &text)
{
    if (text == this->text())
        return; // no change, no OnChange
    setText(text);
}

void TEdit::SetMaxLength(int length)
{
    // Negative lengths clamp to 0, and 0 is given to Qt as 32767, so SetMaxLength(-5) stores 0
    // with a Qt limit of 32767.
    maxLength_ = std::max(0, length);
    setMaxLength(maxLength_ > 0 ? maxLength_ : 32767);
}

// OnKeyPress gets key by reference; the value it leaves is returned, and 0 means drop.
char32_t TEdit::FilterKey(char32_t key)
{
    if (OnKeyPress)
        ApplicationCore::Guard(this, [&] { OnKeyPress(this, key); });
    return key;
}

void TEdit::TypeCharacter(char32_t key)
{
    if (key == kBackspace) {
        if (!isReadOnly())
            backspace();
        return;
    }
    // Control characters other than backspace, such as 13 or 27, are never inserted as text.
    if (key < 0x20 || isReadOnly())
        return;
    insert(QString::fromUcs4(&key, 1)); // honours the length limit
}

void TEdit::keyPressEvent(QKeyEvent *event)
{
    // Without a handler, every key takes Qt's default path.
    if (!OnKeyPress)
        return QLineEdit::keyPressEvent(event);
    char32_t key = 0;
    switch (event->key()) {
    case Qt::Key_Backspace:
        key = kBackspace;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        key = 13;
        break;
    case Qt::Key_Escape:
        key = 27;
        break;
    case Qt::Key_Delete:
        return QLineEdit::keyPressEvent(event); // an editing key, not a character
    default: {
        const QList<uint> chars = event->text().toUcs4();
        if (chars.isEmpty() || (chars.size() == 1 && chars[0] == 0x7F))
            return QLineEdit::keyPressEvent(event); // navigation keys carry no character
        // Keys that produce several characters are filtered and typed one by one; a character
        // filtered to 0 is skipped.
        if (chars.size() > 1) {
            for (uint c : chars)
                if (char32_t k = FilterKey(c))
                    TypeCharacter(k);
            return;
        }
        key = chars[0];
    }
    }
    const char32_t original = key;
    key = FilterKey(key);
    if (key == 0) {
        event->accept();
        return;
    }
    // An unchanged key goes through Qt's handling, so Enter still triggers returnPressed and
    // shortcuts still work.
    if (key == original)
        return QLineEdit::keyPressEvent(event);
    // A replaced key is inserted directly, because the original event's text would type the old
    // character.
    TypeCharacter(key);
}

void TEdit::inputMethodEvent(QInputMethodEvent *event)
{
    if (!OnKeyPress || event->commitString().isEmpty())
        return QLineEdit::inputMethodEvent(event);
    // Characters composed by an input method pass the same filter as typed ones.
    QString accepted;
    for (uint c : event->commitString().toUcs4()) {
        char32_t key = FilterKey(c);
        // Characters dropped (0) or turned into control codes are left out of the committed text.
        if (key >= 0x20)
            accepted.append(QString::fromUcs4(&key, 1));
    }
    // The preedit string and attributes are kept, so only the committed text changes.
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    filtered.setCommitString(accepted, event->replacementStart(), event->replacementLength());
    QLineEdit::inputMethodEvent(&filtered);
}
