/*
 * Converts the published properties of objects to and from text values in named sections, reading
 * and writing through callbacks set by the caller. Each property is classed by its meta type into
 * a kind that decides its text form: numbers, booleans and enumeration names, sets as "[A,B]",
 * string lists in a sub-section of Count and ItemN keys, component references as "Owner.Name", and
 * owned sub-objects stored property by property under a longer prefix. ProcessStoredProps drives a
 * list of stored lines: it refreshes their names, builds each component's property list once, and
 * stores or loads every named property. Values that cannot be applied go to OnBadValue while
 * loading carries on.
 */
#include "settings/TPropsStorage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include <QByteArrayView>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QObject>
#include <QStringList>
#include <QVariant>

#include "core/StrUtils.h"
#include "settings/TPropInfoList.h"
#include "ui/TScreen.h"
#include "ui/TForm.h"

namespace {

// Upper bound for the Count read from a string-list sub-section.
constexpr int32_t MaxStoredListCount = 65536;

// The storage class of a property, chosen once per store or load by KindOf.
enum class Kind {
    Integer,
    Char,
    WChar,
    Enumeration,
    Float,
    String,
    Set,
    StringList,
    Variant,
    Component,
    Nested,
    Other
};

Kind KindOf(const QMetaProperty &prop, const QObject *object)
{
    // Flag types also report as enumerations, so the flag test must come first.
    if (prop.isFlagType())
        return Kind::Set;
    if (prop.isEnumType())
        return Kind::Enumeration;
    const QMetaType type = prop.metaType();
    switch (type.id()) {
    // A bool is handled like a two-value enumeration and stored as "True" or "False".
    case QMetaType::Bool:
        return Kind::Enumeration;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Kind::Integer;
    case QMetaType::Char:
        return Kind::Char;
    case QMetaType::QChar:
    case QMetaType::Char16:
    case QMetaType::Char32:
        return Kind::WChar;
    case QMetaType::Float:
    case QMetaType::Double:
        return Kind::Float;
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return Kind::String;
    case QMetaType::QStringList:
        return Kind::StringList;
    case QMetaType::QVariant:
        return Kind::Variant;
    default:
        break;
    }
    // The target object is read at the moment of classification, so one property can be Nested for
    // one object and Component for another.
    if (type.flags() & QMetaType::PointerToQObject) {
        // An object the handled object owns is part of it (stored property by
        // property); any other is a reference to a component.
        const auto *target = prop.read(object).value<QObject *>();
        return target && target->parent() == object ? Kind::Nested : Kind::Component;
    }
    return Kind::Other;
}

// The general format with "." whatever the process locale says (Qt sets the
// user's locale, whose decimal separator may be ",").
std::string FloatToText(double value, int digits)
{
    char buf[64];
    // digits is a precision; 7 for a float and 15 for a double, set in ValueToText.
    const auto result = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, digits);
    // Upper-cased so that the exponent marker is 'E' in every stored value.
    std::string s = str::UpperCase(std::string_view(buf, static_cast<size_t>(result.ptr - buf)));
    // "1.5E+20" -> "1.5E20", "1E-05" -> "1E-5": the general format without padding.
    const size_t e = s.find('E');
    if (e != std::string::npos) {
        std::string mantissa = s.substr(0, e);
        std::string exponent = s.substr(e + 1);
        const bool negative = !exponent.empty() && exponent[0] == '-';
        exponent.erase(0, exponent.find_first_not_of("+-"));
        // Leading zeros go but one digit always stays: "+00" becomes "00" after the sign is
        // dropped, then "0", giving "1E0".
        exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
        s = mantissa + "E" + (negative ? "-" : "") + exponent;
    }
    return s;
}

// Set members in ascending bit order; only single-bit keys are elements.
std::vector<std::pair<int, std::string>> SetElements(const QMetaEnum &e)
{
    std::vector<std::pair<int, std::string>> out;
    for (int i = 0; i < e.keyCount(); ++i) {
        const auto v = static_cast<unsigned>(e.value(i));
        // A value with exactly one bit set counts as a member; combined keys and zero are left
        // out.
        if (v != 0 && (v & (v - 1)) == 0)
            out.emplace_back(std::countr_zero(v), e.key(i));
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string ValueToText(const QMetaProperty &prop, const QObject *object, Kind kind)
{
    // The property is read once, and that value is converted according to kind.
    const QVariant v = prop.read(object);
    switch (kind) {
    case Kind::Integer:
        return v.toString().toStdString();
    case Kind::Char:
        return std::string(1, v.value<char>());
    case Kind::WChar:
        return QString(v.value<QChar>()).toStdString();
    case Kind::Enumeration:
        if (prop.metaType().id() == QMetaType::Bool)
            return v.toBool() ? "True" : "False";
        // A value without a matching key is stored as its number.
        if (const char *key = prop.enumerator().valueToKey(v.toInt()))
            return key;
        return str::IntToStr(v.toInt());
    case Kind::Float:
        return FloatToText(v.toDouble(), prop.metaType().id() == QMetaType::Float ? 7 : 15);
    case Kind::String:
        return v.toString().toStdString();
    case Kind::Set: {
        const auto bits = static_cast<unsigned>(v.toInt());
        std::string out = "[";
        for (const auto &[ordinal, name] : SetElements(prop.enumerator())) {
            // Bits at ordinal 32 or above cannot be held in an unsigned and are never written.
            if (ordinal < 32 && (bits & (1u << ordinal))) {
                if (out.size() > 1)
                    out += ",";
                out += name;
            }
        }
        return out + "]";
    }
    case Kind::Variant:
        return v.toString().toStdString();
    default:
        return {};
    }
}

// Text that is not valid UTF-8 cannot pass through a control and be stored
// again byte for byte: loaded, it would come back with replacement
// characters, and a stored path would name another file.
bool KeepsItsBytes(const std::string &text)
{
    return QByteArrayView(text.data(), qsizetype(text.size())).isValidUtf8();
}

std::string NotUtf8(const std::string &name)
{
    return name + " is not valid UTF-8";
}

bool WriteProperty(const QMetaProperty &prop, QObject *object, const QVariant &value)
{
    // Read-only properties are skipped silently; the result tells whether the write took place.
    return prop.isWritable() && prop.write(object, value);
}

// False when the text is not one the kind could have been stored as.
bool ApplyText(const QMetaProperty &prop, QObject *object, Kind kind, const std::string &text)
{
    switch (kind) {
    case Kind::Integer: {
        int32_t n = 0;
        const bool valid = str::TryStrToInt(text, n);
        // Invalid text still writes 0 to the property before reporting false; empty text also
        // writes 0 and counts as valid.
        WriteProperty(prop, object, QVariant(valid ? n : 0));
        return valid || text.empty();
    }
    case Kind::Char:
        // Empty text leaves a Char or WChar property unchanged.
        if (!text.empty())
            WriteProperty(prop, object, QVariant::fromValue(text[0]));
        break;
    case Kind::WChar: {
        const QString s = QString::fromStdString(text);
        if (!s.isEmpty())
            WriteProperty(prop, object, QVariant::fromValue(s.at(0)));
        break;
    }
    case Kind::Enumeration: {
        if (prop.metaType().id() == QMetaType::Bool) {
            // Case is ignored: "true" and "TRUE" both select true, and any other text is reported
            // as bad.
            if (str::SameText(text, "False"))
                WriteProperty(prop, object, QVariant(false));
            else if (str::SameText(text, "True"))
                WriteProperty(prop, object, QVariant(true));
            else
                return false;
            break;
        }
        const QMetaEnum e = prop.enumerator();
        // Keys are walked in ascending value order, so when several keys match, ignoring case, the
        // lowest value is written.
        std::multimap<int, std::string> ordered;
        for (int i = 0; i < e.keyCount(); ++i)
            ordered.emplace(e.value(i), e.key(i));
        for (const auto &[value, name] : ordered) {
            if (str::SameText(name, text)) {
                WriteProperty(prop, object, QVariant(value));
                return true;
            }
        }
        return false;
    }
    case Kind::Float: {
        const std::string t = str::Trim(text);
        double d = 0;
        // from_chars ignores the process locale, so only '.' is accepted as the decimal point.
        const auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), d);
        // The whole trimmed text must parse; "1.5x", "inf" and "nan" are rejected and leave the
        // property unchanged.
        const bool valid = error == std::errc() && end == t.data() + t.size() && std::isfinite(d);
        if (!t.empty() && valid)
            WriteProperty(prop, object, QVariant(d));
        return valid || t.empty();
    }
    case Kind::String:
        WriteProperty(prop, object, QVariant(QString::fromStdString(text)));
        break;
    case Kind::Set: {
        unsigned bits = 0;
        const auto elements = SetElements(prop.enumerator());
        std::string word;
        auto flush = [&] {
            for (const auto &[ordinal, name] : elements)
                if (!word.empty() && ordinal < 32 && str::SameText(name, word))
                    bits |= 1u << ordinal;
            word.clear();
        };
        // Spaces, commas and brackets separate words, so "[A, B]" and "A B" give the same bits;
        // unknown words are dropped without a report.
        for (const char c : text) {
            if (c == ' ' || c == ',' || c == '[' || c == ']')
                flush();
            else
                word += c;
        }
        flush();
        // The set is written even when no word matched, which clears every member.
        WriteProperty(prop, object, QVariant(static_cast<int>(bits)));
        break;
    }
    case Kind::Variant:
        WriteProperty(prop, object, QVariant(QString::fromStdString(text)));
        break;
    default:
        break;
    }
    return true;
}

QObject *FindWindow(const std::string &name)
{
    // Window names are compared without regard to case; the first match in TScreen::Forms wins.
    for (TForm *form : TScreen::Forms())
        if (str::SameText(form->objectName().toStdString(), name))
            return form;
    return nullptr;
}

} // namespace

std::string TPropsStorage::ReadValue(const std::string &section, const std::string &name, const std::string &def)
{
    // With no read callback every value reads as empty, not as def.
    return OnReadString ? OnReadString(section, name, def) : std::string();
}

void TPropsStorage::WriteValue(const std::string &section, const std::string &name, const std::string &text)
{
    if (OnWriteString)
        OnWriteString(section, name, text);
}

void TPropsStorage::ClearSection(const std::string &section)
{
    if (OnEraseSection)
        OnEraseSection(section);
}

std::string TPropsStorage::ItemName(const std::string &propName) const
{
    // Names are not separated from the prefix: prefix "Edit1_" and property "Text" give
    // "Edit1_Text".
    return Prefix + propName;
}

std::unique_ptr<TPropsStorage> TPropsStorage::CreateNested() const
{
    return std::make_unique<TPropsStorage>();
}

// The nested storage shares the section, owner and callbacks, so its values land beside those of
// its parent object.
std::unique_ptr<TPropsStorage> TPropsStorage::NestedFor(QObject *object, const std::string &prefix) const
{
    auto nested = CreateNested();
    nested->AObject = object;
    nested->Owner = Owner;
    nested->Prefix = prefix;
    nested->Section = Section;
    nested->OnReadString = OnReadString;
    nested->OnWriteString = OnWriteString;
    nested->OnEraseSection = OnEraseSection;
    nested->OnBadValue = OnBadValue;
    return nested;
}

void TPropsStorage::BadValue(const std::string &reason) const
{
    if (OnBadValue)
        OnBadValue(reason);
}

std::string TPropsStorage::ListSection(const QMetaProperty &prop) const
{
    // A string list gets its own section, e.g. section "Main" and item "Memo1_Lines" give
    // "Main.Memo1_Lines".
    return Section + "." + ItemName(prop.name());
}

void TPropsStorage::StoreProperty(const QMetaProperty &prop)
{
    const Kind kind = KindOf(prop, AObject);
    switch (kind) {
    case Kind::StringList:
    case Kind::Component:
    case Kind::Nested:
        StoreObjectProperty(prop);
        return;
    case Kind::Other:
        return;
    default:
        break;
    }
    const std::string text = ValueToText(prop, AObject, kind);
    // Non-string kinds with empty text are not written; strings are written even when empty,
    // trimmed of surrounding blanks.
    if (!text.empty() || kind == Kind::String || kind == Kind::WChar)
        WriteValue(Section, ItemName(prop.name()), str::Trim(text));
}

void TPropsStorage::LoadProperty(const QMetaProperty &prop)
{
    try {
        const Kind kind = KindOf(prop, AObject);
        switch (kind) {
        case Kind::StringList:
        case Kind::Component:
        case Kind::Nested:
            LoadObjectProperty(prop);
            return;
        case Kind::Other:
            return;
        default:
            break;
        }
        // The current value serves as the default, so a missing key writes the unchanged value
        // back.
        const std::string def = ValueToText(prop, AObject, kind);
        std::string text;
        if (!def.empty() || kind == Kind::String || kind == Kind::WChar)
            text = str::Trim(ReadValue(Section, ItemName(prop.name()), def));
        // Checked before applying so that a value which would not survive a later save keeps the
        // property as it is.
        if (!KeepsItsBytes(text)) {
            // The property keeps its value; the file is kept aside before a save.
            BadValue(NotUtf8(Section + "\\" + ItemName(prop.name())));
            return;
        }
        if (!ApplyText(prop, AObject, kind, text))
            BadValue(Section + "\\" + ItemName(prop.name()) + " = \"" + text + "\"");
    } catch (const std::exception &e) {
        // One unreadable value must not stop the others from loading.
        BadValue(Section + "\\" + ItemName(prop.name()) + ": " + e.what());
    } catch (...) {
        BadValue(Section + "\\" + ItemName(prop.name()));
    }
}

void TPropsStorage::StoreObjectProperty(const QMetaProperty &prop)
{
    const QVariant v = prop.read(AObject);
    switch (KindOf(prop, AObject)) {
    case Kind::StringList: {
        const std::string section = ListSection(prop);
        const QStringList items = v.toStringList();
        // The sub-section is cleared first, so ItemN keys from a longer earlier list do not
        // remain; an empty list leaves it cleared.
        ClearSection(section);
        if (!items.isEmpty()) {
            WriteValue(section, "Count", str::IntToStr(items.size()));
            for (qsizetype i = 0; i < items.size(); ++i)
                WriteValue(section, "Item" + str::IntToStr(i), items[i].toStdString());
        }
        return;
    }
    case Kind::Component:
        WriteValue(Section, ItemName(prop.name()), ComponentReferenceText(v.value<QObject *>()));
        return;
    case Kind::Nested:
        // Nested prefixes join without a separator: "Edit1_" and "Font" give "Edit1_Font", then
        // "Edit1_FontBold" for its "Bold".
        NestedFor(v.value<QObject *>(), Prefix + prop.name())->StoreAllProperties();
        return;
    default:
        return;
    }
}

void TPropsStorage::LoadObjectProperty(const QMetaProperty &prop)
{
    const QVariant v = prop.read(AObject);
    switch (KindOf(prop, AObject)) {
    case Kind::StringList: {
        const std::string section = ListSection(prop);
        int32_t count = 0;
        const std::string countText = str::Trim(ReadValue(section, "Count", "0"));
        // A damaged or hand-edited count must not make the program build
        // billions of empty lines; no list this program stores comes near.
        if (!str::TryStrToInt(countText, count) || count < 0 || count > MaxStoredListCount) {
            BadValue(section + "\\Count = \"" + countText + "\"");
            return;
        }
        // A count of 0, including a missing Count key, leaves the current list in place.
        if (count == 0)
            return;
        QStringList items;
        for (int32_t i = 0; i < count; ++i) {
            const std::string name = "Item" + str::IntToStr(i);
            const std::string item = ReadValue(section, name, "");
            // One bad item drops the whole list; the property keeps its old items rather than a
            // partial list.
            if (!KeepsItsBytes(item)) {
                BadValue(NotUtf8(section + "\\" + name));
                return;
            }
            items << QString::fromStdString(item);
        }
        WriteProperty(prop, AObject, QVariant(items));
        return;
    }
    case Kind::Component:
        ApplyComponentReference(prop, str::Trim(ReadValue(Section, ItemName(prop.name()), "")));
        return;
    case Kind::Nested:
        NestedFor(v.value<QObject *>(), Prefix + prop.name())->LoadAllProperties();
        return;
    default:
        return;
    }
}

std::string TPropsStorage::ComponentReferenceText(const QObject *component) const
{
    if (!component)
        return "(null)";
    const std::string name = component->objectName().toStdString();
    const QObject *owner = component->parent();
    // A component without a parent, or one owned by the window being processed, is stored by its
    // bare name.
    if (!owner || owner == Owner)
        return name;
    std::string ownerName = owner->objectName().toStdString();
    if (ownerName.empty()) {
        // An unnamed owner falls back to its class name without a leading 'T': class "TPanel" and
        // component "Ok" give "Panel.Ok".
        ownerName = owner->metaObject()->className();
        if (!ownerName.empty() && ownerName[0] == 'T')
            ownerName.erase(0, 1);
    }
    return ownerName + "." + name;
}

void TPropsStorage::ApplyComponentReference(const QMetaProperty &prop, const std::string &text)
{
    // A missing or empty value keeps the current reference.
    if (text.empty())
        return;
    if (str::SameText(text, "(null)")) {
        WriteProperty(prop, AObject, QVariant::fromValue<QObject *>(nullptr));
        return;
    }
    const size_t dot = text.find('.');
    // Text without a dot is looked up in the current window; with a dot, the part before it names
    // a window among the screen's forms.
    const QObject *owner = dot == std::string::npos ? Owner : FindWindow(text.substr(0, dot));
    if (!owner)
        return;
    QObject *target = FindComponent(owner, dot == std::string::npos ? text : text.substr(dot + 1));
    // A component of another type than the property takes is no valid target either.
    if (target && !target->metaObject()->inherits(prop.metaType().metaObject()))
        target = nullptr;
    QVariant value = QVariant::fromValue(target);
    // The QObject pointer variant is converted to the property's own pointer type before writing.
    value.convert(prop.metaType());
    WriteProperty(prop, AObject, value);
}

void TPropsStorage::StoreAllProperties()
{
    // StoreAllProperties and LoadAllProperties handle an object's whole property list, as nested
    // objects use them.
    const TPropInfoList props(AObject);
    for (int i = 0; i < props.Count(); ++i)
        StoreProperty(props.Item(i));
}

void TPropsStorage::LoadAllProperties()
{
    const TPropInfoList props(AObject);
    for (int i = 0; i < props.Count(); ++i)
        LoadProperty(props.Item(i));
}

void TPropsStorage::SaveStoredProps(QObject *window, TStoredLines &lines)
{
    ProcessStoredProps(window, lines, true);
}

void TPropsStorage::LoadStoredProps(QObject *window, TStoredLines &lines)
{
    ProcessStoredProps(window, lines, false);
}

void TPropsStorage::ProcessStoredProps(QObject *window, TStoredLines &lines, bool save)
{
    // Line texts are refreshed from their components first, so lookups below use current names.
    SyncStoredList(window, lines, TSyncDirection::ToNames);
    // Each component's property list is built once, however many lines name it.
    std::map<std::string, std::pair<QObject *, std::unique_ptr<TPropInfoList>>> components;
    for (const TStoredLine &line : lines) {
        auto &entry = components[line.Object->objectName().toStdString()];
        if (!entry.second)
            entry = {line.Object.data(), std::make_unique<TPropInfoList>(line.Object.data())};
    }
    // Resets Owner and AObject on every exit from this function, including an exception from a
    // store.
    struct ClearOwner {
        TPropsStorage *Self;
        ~ClearOwner()
        {
            Self->Owner = nullptr;
            Self->AObject = nullptr;
        }
    } clear{this};
    // Owner is the window, so references to its own components are stored and resolved by bare
    // name.
    Owner = window;
    for (const TStoredLine &line : lines) {
        std::string component, property;
        SplitStoredItem(line.Text, component, property);
        // A line whose component is unresolved or gone is skipped.
        if (!line.Object)
            continue;
        AObject = line.Object.data();
        // Each component's items are prefixed with its name and "_", e.g. "Edit1_Text".
        Prefix = line.Object->objectName().toStdString() + "_";
        const auto it = components.find(line.Object->objectName().toStdString());
        const QMetaProperty *prop = it == components.end() ? nullptr : it->second.second->Find(property);
        // Property names that the component does not have, ignoring case, are skipped silently.
        if (!prop)
            continue;
        if (save)
            StoreProperty(*prop);
        else
            LoadProperty(*prop);
    }
}
