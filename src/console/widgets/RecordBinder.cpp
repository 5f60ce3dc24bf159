/*
 * Moves values between a byte record and named controls by walking the binding table. ToControls
 * copies the record into shown_ and fills each control of the page. CheckTexts must pass before
 * ToRecord writes each binding of the page that is not shownOnly back into the record. ToRecord
 * consults shown_ for carried bytes, the kept part of a text, a stored Count of 0 and a date's
 * time of day. Controls are looked up by object name once and cached as QPointer, so a deleted
 * control reads as null and its binding is skipped.
 */
#include "console/widgets/RecordBinder.h"

#include "console/widgets/ConsoleText.h"
#include "console/widgets/Latin1Fields.h"
#include "store/accounts/AccountEditorRules.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QWidget>

namespace kestrova {

namespace {

// Any widget that is not a button reads as unchecked.
bool IsChecked(const QWidget* w) {
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    return button && button->isChecked();
}

// Checks or clears a button; an exclusive one is cleared with its group's
// exclusiveness lifted for the moment.
void SetChecked(QWidget* w, bool on) {
    auto* button = qobject_cast<QAbstractButton*>(w);
    if (!button || button->isChecked() == on)
        return;
    // Checking a button, or setting a button that is not checkable, needs no help. Clearing the
    // checked button of an exclusive group would be refused, so that is lifted below.
    if (on || !button->isCheckable()) {
        button->setChecked(on);
        return;
    }
    QButtonGroup* group = button->group();
    const bool groupExclusive = group && group->exclusive();
    const bool autoExclusive = button->autoExclusive();
    if (groupExclusive)
        group->setExclusive(false);
    button->setAutoExclusive(false);
    button->setChecked(false);
    // Both the button's auto-exclusiveness and the group's exclusiveness are put back as they
    // were.
    button->setAutoExclusive(autoExclusive);
    if (groupExclusive)
        group->setExclusive(true);
}

void SetEditText(QWidget* w, std::string_view text) {
    // Only line edits take text; any other control is left alone.
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        edit->setText(FromLatin1(text));
}

QListWidgetItem* ListItem(QWidget* w, int64_t row) {
    auto* list = qobject_cast<QListWidget*>(w);
    // A negative or past-the-end row gives null, so the binding does nothing.
    if (!list || row < 0 || row >= list->count())
        return nullptr;
    return list->item(static_cast<int>(row));
}

// A stored Boolean reads as 0 or 1 wherever a value is compared.
int64_t Compared(const RecordField& f, int64_t stored) {
    // For example, a stored 5 in a Bool field compares as 1, so the radio with value 1 holds it.
    return f.width == FieldWidth::Bool ? (stored != 0 ? 1 : 0) : stored;
}

} // namespace

RecordBinder::RecordBinder(const QWidget& root, std::span<const RecordBinding> bindings)
    : root_(root), bindings_(bindings) {}

QWidget* RecordBinder::Control(std::string_view name) const {
    // An empty name, such as a binding with no partner, returns null without a search.
    if (name.empty())
        return nullptr;
    const QString key = FromLatin1(name);
    auto it = controls_.find(key);
    if (it == controls_.end())
        it = controls_.insert(key, QPointer<QWidget>(root_.findChild<QWidget*>(key)));
    return it.value().data();
}

std::string RecordBinder::EditText(std::string_view name) const {
    const auto* edit = qobject_cast<const QLineEdit*>(Control(name));
    // A control that is not a line edit gives an empty string.
    if (!edit)
        return {};
    // CheckTexts refused what Latin-1 cannot hold before this is reached.
    return Latin1Text(edit->text());
}

bool RecordBinder::CheckTexts(Notifier* notifier, int page) const {
    for (const RecordBinding& b : bindings_) {
        // shownOnly bindings are never stored, so their texts are not checked.
        if ((b.pages & PageBit(page)) == 0 || b.shownOnly)
            continue;
        // The texts stored are the line edits' (EditText).
        auto* edit = qobject_cast<QLineEdit*>(Control(b.control));
        // Fields are checked one at a time, so the first failure stops the walk with only that
        // field marked.
        if (edit && !CheckLatin1Fields({edit}, notifier))
            return false;
    }
    return true;
}

bool RecordBinder::OtherRadioHolds(const RecordBinding& b, int64_t stored, int page) const {
    for (const RecordBinding& other : bindings_) {
        // Bindings with the same offset count as the same field; only radio conversions on this
        // page are compared.
        if (&other == &b || other.field.offset != b.field.offset ||
            (other.pages & PageBit(page)) == 0)
            continue;
        if ((other.conversion == Conversion::Radio ||
             other.conversion == Conversion::RadioFallback) &&
            other.value == stored)
            return true;
    }
    return false;
}

void RecordBinder::ToControls(RecordView record, int page) {
    const std::span<const uint8_t> bytes = record.All();
    // Kept so that ToRecord has the record as it was shown, whatever becomes of the caller's
    // bytes.
    shown_.assign(bytes.begin(), bytes.end());
    for (const RecordBinding& b : bindings_) {
        if ((b.pages & PageBit(page)) == 0)
            continue;
        // A fallback radio is checked when its value matches, or when no other radio of the field
        // on this page matches. With radios 0 and 1, a fallback of 2 and a stored 7, neither 0 nor
        // 1 holds, so the fallback is checked.
        if (b.conversion == Conversion::RadioFallback) {
            const int64_t stored = Compared(b.field, MaskedPart(record.Number(b.field), b.mask));
            SetChecked(Control(b.control), stored == b.value || !OtherRadioHolds(b, stored, page));
            continue;
        }
        ToControl(b, record);
    }
}

void RecordBinder::ToControl(const RecordBinding& b, RecordView record) const {
    QWidget* w = Control(b.control);
    // Carried is let through without a control because it touches none.
    if (!w && b.conversion != Conversion::Carried)
        return;
    const RecordField& f = b.field;
    switch (b.conversion) {
    case Conversion::Text:
    case Conversion::Directory:
    case Conversion::FirstPart:
        SetEditText(w, TextShown(b, record.Text(f)));
        break;
    case Conversion::Pair: {
        const std::string text = record.Text(f);
        SetEditText(w, FirstPart(text));
        // The partner line edit gets the part after the split.
        SetEditText(Control(b.partner), SecondPart(text));
        break;
    }
    case Conversion::Number:
    case Conversion::RangedNumber:
        SetEditText(w, std::to_string(MaskedPart(record.Number(f), b.mask)));
        break;
    case Conversion::Count: {
        const int64_t stored = record.Number(f);
        // A stored 0 is shown as 1.
        SetEditText(w, std::to_string(stored == 0 ? 1 : stored));
        break;
    }
    case Conversion::Date:
        SetEditText(w, DateText(record.Date(f)));
        break;
    case Conversion::Check:
        // inverted flips the sense: a set bit shows as unchecked.
        SetChecked(w, (MaskedPart(record.Number(f), b.mask) != 0) != b.inverted);
        break;
    case Conversion::Switch:
        SetChecked(w, record.Number(f) != 0);
        break;
    case Conversion::ListItemCheck:
        // For this conversion b.value is the row of the list item.
        if (QListWidgetItem* item = ListItem(w, b.value))
            item->setCheckState((MaskedPart(record.Number(f), b.mask) != 0) != b.inverted
                                    ? Qt::Checked
                                    : Qt::Unchecked);
        break;
    case Conversion::Index:
    case Conversion::IndexOrFirst:
        if (auto* combo = qobject_cast<QComboBox*>(w))
            combo->setCurrentIndex(ItemOfStored(b, record.Number(f), combo->count()));
        break;
    case Conversion::Radio:
    case Conversion::RadioFallback:
        SetChecked(w, Compared(f, MaskedPart(record.Number(f), b.mask)) == b.value);
        break;
    case Conversion::Carried:
        break;
    }
}

void RecordBinder::ToRecord(MutableRecordView record, int page) const {
    // A view over shown_, empty if ToControls has not run.
    const RecordView shown(shown_.data(), shown_.size());
    for (const RecordBinding& b : bindings_) {
        if ((b.pages & PageBit(page)) != 0 && !b.shownOnly)
            ToField(b, record, shown);
    }
}

void RecordBinder::ToField(const RecordBinding& b, MutableRecordView record,
                           RecordView shown) const {
    const RecordField& f = b.field;
    if (b.conversion == Conversion::Carried) {
        // Without an earlier ToControls nothing is written, and the record keeps its own bytes.
        if (!shown_.empty())
            record.SetBytes(f, shown.Bytes(f));
        return;
    }
    QWidget* w = Control(b.control);
    if (!w)
        return;
    const auto setPart = [&](int64_t part) {
        // Replaces only the masked part of the stored number, keeping the other bits.
        record.SetNumber(f, WithMaskedPart(record.Number(f), b.mask, part));
    };
    // With mask 0 the whole field becomes 0 or 1; otherwise only the mask bits are set or cleared.
    // For example, mask 0x04 checked over a stored 0x03 gives 0x07.
    const auto setBits = [&](bool on) {
        if (b.mask == 0)
            record.SetNumber(f, on ? 1 : 0);
        else
            record.SetNumber(f, on ? (record.Number(f) | b.mask)
                                   : (record.Number(f) & ~int64_t{b.mask}));
    };
    switch (b.conversion) {
    case Conversion::Text:
    case Conversion::Directory:
    case Conversion::FirstPart:
        record.SetText(
            f, TextToStore(b, EditText(b.control), shown_.empty() ? std::string() : shown.Text(f)));
        break;
    case Conversion::Pair:
        // The two edits are joined with ";", the reverse of FirstPart and SecondPart in ToControl.
        record.SetText(f, EditText(b.control) + ";" + EditText(b.partner));
        break;
    case Conversion::Number:
    case Conversion::RangedNumber:
        setPart(NumberOfEditText(b, EditText(b.control)));
        break;
    case Conversion::Count: {
        // A stored 0 is shown as the 1 the server reads it as; while the
        // text still shows that 1, the stored 0 stays.
        const int64_t number = NumberOfEditText(b, EditText(b.control));
        // For example, a stored 0 shown as "1" and left at "1" stores 0 again, while "2" stores 2.
        // Without an earlier ToControls, "1" stores 1.
        if (!shown_.empty() && number == 1 && MaskedPart(shown.Number(f), b.mask) == 0)
            setPart(0);
        else
            setPart(number);
        break;
    }
    case Conversion::Date: {
        // The stored date keeps its time of day while the text shows the same day.
        const std::string text = EditText(b.control);
        // Text unchanged from the shown day skips the write; text DateFromText cannot read also
        // leaves the stored date.
        if (!shown_.empty() && text == DateText(shown.Date(f)))
            break;
        if (const auto days = DateFromText(text))
            record.SetDate(f, *days);
        break;
    }
    case Conversion::Check:
        setBits(IsChecked(w) != b.inverted);
        break;
    case Conversion::Switch:
        // Unchecked stores 0. Checked keeps a nonzero stored value (5 stays 5) and turns 0 into 1.
        if (!IsChecked(w))
            record.SetNumber(f, 0);
        else if (record.Number(f) == 0)
            record.SetNumber(f, 1);
        break;
    case Conversion::ListItemCheck:
        if (const QListWidgetItem* item = ListItem(w, b.value))
            setBits((item->checkState() == Qt::Checked) != b.inverted);
        break;
    case Conversion::Index:
    case Conversion::IndexOrFirst:
        if (const auto* combo = qobject_cast<const QComboBox*>(w)) {
            // An item StoredOfItem gives no value for leaves the field unchanged.
            if (const auto stored = StoredOfItem(b, combo->currentIndex()))
                setPart(*stored);
        }
        break;
    case Conversion::Radio:
    case Conversion::RadioFallback:
        // Only the checked radio writes; unchecked ones leave the part alone, so the checked one
        // of the group sets the value.
        if (IsChecked(w))
            setPart(b.value);
        break;
    case Conversion::Carried:
        break;
    }
}

} // namespace kestrova
