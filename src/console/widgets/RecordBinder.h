#pragma once
// Copies a fixed-layout record into an editor's controls and back by walking
// a table of RecordBinding (consolecore/RecordBindings.h): one binder for the
// account editor, the remote account editor, the domain editor and the policy
// editors, whatever their record. Controls are found by object name below
// the root widget; a binding whose control is missing is skipped.

#include "consolecore/RecordBindings.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QWidget;

namespace kestrova {

class Notifier;

class RecordBinder {
public:
    RecordBinder(const QWidget& root, std::span<const RecordBinding> bindings);

    // Shows the record in the controls of `page` (bindings with its bit), and
    // remembers it: a carried field and the kept part of a FirstPart text are
    // stored back as shown.
    void ToControls(RecordView record, int page = 0);
    // Whether every text control of `page` can be stored in the record's
    // Latin-1: the first that cannot is refused through CheckLatin1Fields
    // (named, marked, a warning through `notifier`). Call before ToRecord,
    // which stores only what passed.
    [[nodiscard]] bool CheckTexts(Notifier* notifier, int page = 0) const;
    // Stores the controls of `page` into the record; every byte no binding of
    // the page stores keeps its value.
    void ToRecord(MutableRecordView record, int page = 0) const;

    template <std::size_t N> void ToControls(const ByteRecord<N>& record, int page = 0) {
        ToControls(RecordView(record), page);
    }
    template <std::size_t N> void ToRecord(ByteRecord<N>& record, int page = 0) const {
        ToRecord(MutableRecordView(record), page);
    }

    std::span<const RecordBinding> Bindings() const { return bindings_; }
    // The control of that object name below the root, or null.
    QWidget* Control(std::string_view name) const;
    // Controls were added below the root: they are looked for again.
    void ForgetControls() { controls_.clear(); }

private:
    void ToControl(const RecordBinding& b, RecordView record) const;
    void ToField(const RecordBinding& b, MutableRecordView record, RecordView shown) const;
    // Whether another radio button of the same field and page stands for `stored`.
    bool OtherRadioHolds(const RecordBinding& b, int64_t stored, int page) const;
    std::string EditText(std::string_view name) const;

    const QWidget& root_;
    std::span<const RecordBinding> bindings_;
    // The record as last shown.
    std::vector<uint8_t> shown_;
    // The controls found so far (a control deleted meanwhile reads as missing).
    mutable QHash<QString, QPointer<QWidget>> controls_;
};

} // namespace kestrova
