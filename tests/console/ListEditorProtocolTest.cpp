// The browse/edit protocol the list windows share, on a small window of its
// own: which controls each state enables, and what a person's presses,
// clicks and answers do to the rows.

#include "console/dialogs/ListEditorProtocol.h"

#include "console/dialogs/TCatalogItemForm.h"
#include "console/dialogs/TRemoteServerForm.h"
#include "console/dialogs/TScheduleForm.h"
#include "console/dialogs/TTaskScheduleForm.h"
#include "console/widgets/FieldFault.h"
#include "policy/schedule/ScheduleListText.h"
#include "support/Notifier.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <gtest/gtest.h>
#include <sstream>

namespace kestrova {
namespace {

// A list of lines: one item edit, "&Add", "&Edit", "&Delete", up and down,
// one button that follows "&Edit" and a lock. The commit refuses a line that
// starts with "!" (and says so) and adds nothing for an empty one.
struct LineWindow {
    QWidget window;
    QTreeWidget* list = new QTreeWidget(&window);
    QLineEdit* line = new QLineEdit(&window);
    QPushButton* add = new QPushButton(QStringLiteral("&Add"), &window);
    QPushButton* edit = new QPushButton(QStringLiteral("&Edit"), &window);
    QPushButton* remove = new QPushButton(QStringLiteral("&Delete"), &window);
    QPushButton* up = new QPushButton(QStringLiteral("Up"), &window);
    QPushButton* down = new QPushButton(QStringLiteral("Down"), &window);
    QPushButton* run = new QPushButton(QStringLiteral("&Run Now"), &window);
    ScheduleListText text;
    bool locked = false;
    int adjusted = 0;
    ScriptedNotifier notifier;
    ListEditorProtocol* protocol = nullptr;

    explicit LineWindow(const std::string& lines) : text(lines) {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* w :
             std::initializer_list<QWidget*>{list, line, add, edit, remove, up, down, run})
            layout->addWidget(w);
        ListEditorProtocol::Hooks hooks;
        hooks.rowCount = [this] {
            return text.RowCount();
        };
        hooks.fillRows = [this] {
            for (const std::string& row : text.Rows())
                list->addTopLevelItem(new QTreeWidgetItem({QString::fromLatin1(row)}));
        };
        hooks.showRow = [this](int row) {
            const auto rows = text.Rows();
            line->setText(row < 0 ? QString()
                                  : QString::fromLatin1(rows[static_cast<std::size_t>(row)]));
        };
        hooks.commit = [this](bool adding, int row) -> std::optional<int> {
            const std::string typed = line->text().toStdString();
            if (adding && typed.empty())
                return row;
            if (!typed.empty() && typed.front() == '!') {
                notifier.Message(NoticeKind::Warning, "refused");
                return std::nullopt;
            }
            if (!adding) {
                (void)text.Replace(row, typed);
                return row;
            }
            text.Append(typed);
            return text.RowCount() - 1;
        };
        hooks.remove = [this](int row) {
            (void)text.Remove(row);
        };
        hooks.swap = [this](int row, int other) {
            (void)text.Swap(row, other);
        };
        hooks.locked = [this] {
            return locked;
        };
        hooks.adjust = [this](const ListEditorProtocol::Enabling&) {
            ++adjusted;
        };
        ListEditorProtocol::Controls controls{list,   add,   edit,       remove,
                                              {line}, {run}, {up, down}, line};
        controls.deleteKey = true;
        protocol = new ListEditorProtocol(notifier, std::move(controls), std::move(hooks), &window);
        QObject::connect(up, &QPushButton::clicked, protocol, [this] { protocol->MoveClick(-1); });
        QObject::connect(down, &QPushButton::clicked, protocol, [this] { protocol->MoveClick(1); });
        protocol->Reset(0);
    }

    QTreeWidgetItem* Item(int row) const { return list->topLevelItem(row); }

    // One step as a person takes it: "add", "edit", "delete", "up", "down"
    // press the buttons (a disabled one does nothing), "key" the Delete key
    // on the list; "click N" and
    // "double N" on a row; "type T"; "yes"/"no" answer the next question;
    // "lock"/"unlock"; "ok" commits what is pending, "drop" abandons it.
    void Do(const std::string& step) {
        std::istringstream in(step);
        std::string verb, arg;
        in >> verb;
        std::getline(in >> std::ws, arg);
        if (verb == "add")
            add->click();
        else if (verb == "edit")
            edit->click();
        else if (verb == "delete")
            remove->click();
        else if (verb == "key")
            QTest::keyClick(list, Qt::Key_Delete);
        else if (verb == "up")
            up->click();
        else if (verb == "down")
            down->click();
        else if (verb == "click" || verb == "double") {
            QTreeWidgetItem* item = Item(std::stoi(arg));
            list->setCurrentItem(item);
            emit list->itemClicked(item, 0);
            if (verb == "double")
                emit list->itemDoubleClicked(item, 0);
        } else if (verb == "type")
            line->setText(QString::fromStdString(arg));
        else if (verb == "yes")
            notifier.QueueAnswer(Answer::Yes);
        else if (verb == "no")
            notifier.QueueAnswer(Answer::No);
        else if (verb == "lock" || verb == "unlock") {
            locked = verb == "lock";
            protocol->UpdateEnabling();
        } else if (verb == "ok")
            committed = protocol->CommitPending();
        else if (verb == "drop")
            protocol->Abandon();
        else
            ADD_FAILURE() << "unknown step " << step;
    }

    // The enabled controls, in a fixed order.
    std::string Enabled() const {
        std::string out;
        const std::pair<const QWidget*, const char*> named[] = {
            {add, "add"}, {edit, "edit"}, {remove, "delete"}, {line, "item"},
            {run, "run"}, {up, "up"},     {down, "down"}};
        for (const auto& [w, name] : named)
            if (w->isEnabled())
                out += std::string(out.empty() ? "" : " ") + name;
        return out;
    }

    bool committed = true;
};

const char* ModeName(ListEditorProtocol::Mode mode) {
    switch (mode) {
    case ListEditorProtocol::Mode::Browsing:
        return "browsing";
    case ListEditorProtocol::Mode::Adding:
        return "adding";
    case ListEditorProtocol::Mode::Changing:
        return "changing";
    }
    return "?";
}

TEST(ListEditorProtocol, EachStateEnablesItsControls) {
    struct Case {
        std::string lines;
        std::vector<std::string> steps;
        const char* mode;
        const char* enabled;
    };
    const std::vector<Case> cases = {
        {"", {}, "browsing", "add"},
        // "&Edit" without a row does nothing.
        {"", {"edit"}, "browsing", "add"},
        {"a\r\nb\r\n", {}, "browsing", "add edit delete run up down"},
        {"a\r\nb\r\n", {"add"}, "adding", "add item"},
        // "&Run Now" follows "&Edit": there while changing, not while adding.
        {"a\r\nb\r\n", {"edit"}, "changing", "edit item run"},
        {"a\r\nb\r\n", {"double 1"}, "changing", "edit item run"},
        // The other button of the pair does nothing while editing.
        {"a\r\nb\r\n", {"add", "edit"}, "adding", "add item"},
        // A locked list enables nothing, and the buttons cannot be pressed.
        {"a\r\nb\r\n", {"lock"}, "browsing", ""},
        {"a\r\nb\r\n", {"lock", "add", "double 0"}, "browsing", ""},
        {"a\r\nb\r\n", {"edit", "lock"}, "changing", ""},
        {"a\r\nb\r\n", {"lock", "unlock"}, "browsing", "add edit delete run up down"},
        // A click on a row drops the pending edit.
        {"a\r\nb\r\n", {"add", "click 0"}, "browsing", "add edit delete run up down"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines + " / " + std::to_string(c.steps.size()) + " steps");
        LineWindow w(c.lines);
        for (const std::string& step : c.steps)
            w.Do(step);
        EXPECT_STREQ(ModeName(w.protocol->mode()), c.mode);
        EXPECT_EQ(w.Enabled(), c.enabled);
        EXPECT_GT(w.adjusted, 0); // the window's own rules ran on top
    }
}

TEST(ListEditorProtocol, PressesClicksAndAnswersChangeTheRows) {
    struct Case {
        std::string lines;
        std::vector<std::string> steps;
        std::string text;  // the rows afterwards
        int selected;      // the selected row afterwards
        std::string shown; // what the item edit shows
        const char* mode;
        std::size_t messages; // refusals said
    };
    const std::string ab = "a\r\nb\r\n";
    const std::vector<Case> cases = {
        // The first press clears the edit, the second stores the new row and
        // selects it.
        {ab, {"add", "type c", "add"}, "a\r\nb\r\nc\r\n", 2, "c", "browsing", 0},
        {"", {"add", "type c", "add"}, "c\r\n", 0, "c", "browsing", 0},
        // A change stays selected; blank lines do not shift the rows.
        {"a\r\n\r\nb\r\n",
         {"click 1", "edit", "type x", "edit"},
         "a\r\n\r\nx\r\n",
         1,
         "x",
         "browsing",
         0},
        // Nothing typed: nothing added, back to browsing.
        {ab, {"click 1", "add", "add"}, ab, 1, "b", "browsing", 0},
        // A refused line is said once and the edit stays to be corrected.
        {ab, {"add", "type !c", "add"}, ab, 0, "!c", "adding", 1},
        {ab, {"add", "type !c", "add", "type c", "add"}, "a\r\nb\r\nc\r\n", 2, "c", "browsing", 1},
        // A click on a row while editing abandons the edit.
        {ab, {"edit", "type x", "click 1"}, ab, 1, "b", "browsing", 0},
        // OK stores what is pending; dropping it shows the row again.
        {ab, {"edit", "type x", "ok"}, "x\r\nb\r\n", 0, "x", "browsing", 0},
        {ab, {"add", "type !x", "ok", "drop"}, ab, 0, "a", "browsing", 1},
        // "&Delete" asks; Yes removes and selects the same position or the
        // new last row, No keeps everything.
        {"a\r\nb\r\nc\r\n", {"click 1", "yes", "delete"}, "a\r\nc\r\n", 1, "c", "browsing", 0},
        {ab, {"click 1", "yes", "delete"}, "a\r\n", 0, "a", "browsing", 0},
        {ab, {"click 1", "no", "delete"}, ab, 1, "b", "browsing", 0},
        {"a\r\n", {"yes", "delete"}, "", -1, "", "browsing", 0},
        // The Delete key asks as "&Delete" does, and not while editing.
        {ab, {"click 1", "yes", "key"}, "a\r\n", 0, "a", "browsing", 0},
        {ab, {"edit", "yes", "key"}, ab, 0, "a", "changing", 0},
        // Up and down move the selected row and keep it selected; at the
        // ends they do nothing.
        {"a\r\nb\r\nc\r\n", {"down"}, "b\r\na\r\nc\r\n", 1, "a", "browsing", 0},
        {"a\r\nb\r\nc\r\n", {"click 2", "up", "up"}, "c\r\na\r\nb\r\n", 0, "c", "browsing", 0},
        {ab, {"up"}, ab, 0, "a", "browsing", 0},
        // A double click starts changing the row it was on.
        {ab, {"double 1", "type y", "edit"}, "a\r\ny\r\n", 1, "y", "browsing", 0},
        // Nothing changes a locked list.
        {ab, {"lock", "yes", "delete", "down", "add", "edit"}, ab, 0, "a", "browsing", 0},
    };
    for (const Case& c : cases) {
        std::string trace;
        for (const std::string& s : c.steps)
            trace += s + "; ";
        SCOPED_TRACE(trace);
        LineWindow w(c.lines);
        for (const std::string& step : c.steps)
            w.Do(step);
        EXPECT_EQ(w.text.Text(), c.text);
        EXPECT_EQ(w.list->topLevelItemCount(), w.text.RowCount());
        EXPECT_EQ(w.protocol->SelectedRow(), c.selected);
        EXPECT_EQ(w.line->text().toStdString(), c.shown);
        EXPECT_STREQ(ModeName(w.protocol->mode()), c.mode);
        EXPECT_EQ(w.notifier.Count("refused"), c.messages);
        // Every question was one the steps answered.
        EXPECT_EQ(w.notifier.UnscriptedQuestions(), 0u);
    }
}

TEST(ListEditorProtocol, TheDeleteQuestionIsTheSystemsOwn) {
    LineWindow w("a\r\n");
    w.Do("yes");
    w.Do("delete");
    ASSERT_EQ(w.notifier.Notices().size(), 1u);
    const auto& asked = w.notifier.Notices().front();
    EXPECT_TRUE(asked.question);
    EXPECT_EQ(asked.kind, NoticeKind::Question);
    EXPECT_EQ(asked.text, "Are you sure to remove this item?");
    EXPECT_EQ(asked.answers, AnswerSet::YesNo);
}

// The windows' own rules on top of the protocol.
template <class T> T* Named(QWidget& window, const char* name) {
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

TEST(ListEditorProtocol, TheTaskWindowRunsTheSelectedTaskWhileItIsChanged) {
    ScriptedNotifier notifier;
    TScheduleForm schedule(notifier);
    TTaskScheduleForm form(notifier, schedule);
    const std::string empty = TaskLine().Format().substr(1, 381);
    form.SetText(ScheduleListText("/bin/a|x" + empty + ",0,\r\n/bin/b|y" + empty + ",0,\r\n"));
    std::vector<int> ran;
    form.SetRunNow([&](int row) { ran.push_back(row); });
    auto* list = Named<QTreeWidget>(form, "TaskList");
    auto* runNow = Named<QPushButton>(form, "CheckNow");
    list->setCurrentItem(list->topLevelItem(1));
    EXPECT_TRUE(runNow->isEnabled());
    form.EditClick();
    EXPECT_TRUE(runNow->isEnabled());
    runNow->click();
    form.EditClick();
    form.AddClick();
    EXPECT_FALSE(runNow->isEnabled()); // a new task has no row on the server yet
    EXPECT_EQ(ran, std::vector<int>{1});
}

TEST(ListEditorProtocol, ALockedListCannotBeChangedByAnyPath) {
    ScriptedNotifier notifier;
    // A data package keeps its catalog items as stored.
    TCatalogItemForm catalog(notifier);
    TCatalogItem item;
    item.name = "Manuals";
    item.folderEnabled = true;
    item.package = true;
    item.items = "doc|doc.pdf\r\n";
    catalog.SetCatalog(item, nullptr);
    auto* items = Named<QTreeWidget>(catalog, "Catalogs");
    emit items->itemDoubleClicked(items->topLevelItem(0), 0);
    Named<QLineEdit>(catalog, "ItemEdit")->setText(QStringLiteral("changed"));
    catalog.AddButtonClick();
    catalog.DeleteButtonClick();
    for (const char* name : {"AddButton", "EditButton", "DeleteButton", "ItemEdit"})
        EXPECT_FALSE(Named<QWidget>(catalog, name)->isEnabled()) << name;
    catalog.done(QDialog::Accepted);
    EXPECT_EQ(catalog.Catalog().items, "doc|doc.pdf\r\n");

    // An inactive watchdog keeps its list as stored.
    TScheduleForm schedule(notifier);
    TRemoteServerForm watchdog(notifier, schedule);
    const ScheduleListText servers("mx.example.net:25,,,,\r\n");
    watchdog.SetFiles(TRemoteServerBlock(), servers);
    watchdog.AddClick();
    Named<QLineEdit>(watchdog, "HostEdit")->setText(QStringLiteral("web"));
    watchdog.AddClick();
    EXPECT_EQ(watchdog.Text().Text(), servers.Text());
    // Switched on, the same presses add the server.
    Named<QCheckBox>(watchdog, "Active")->click();
    watchdog.AddClick();
    Named<QLineEdit>(watchdog, "HostEdit")->setText(QStringLiteral("web"));
    watchdog.AddClick();
    EXPECT_EQ(watchdog.Text().RowCount(), 2);
    EXPECT_EQ(notifier.UnscriptedQuestions(), 0u);
}

// A port above 65535 typed into a port field is refused with the field
// marked, not cut to its first four digits without a word.
TEST(ListEditorProtocol, APortAboveTheRangeIsRefusedAndMarked) {
    ScriptedNotifier notifier;
    TScheduleForm schedule(notifier);
    TRemoteServerForm watchdog(notifier, schedule);
    watchdog.SetFiles(TRemoteServerBlock(), ScheduleListText());
    auto* port = Named<QLineEdit>(watchdog, "PortEdit");
    port->setEnabled(true);
    port->clear(); // the window starts with a port of its own
    QTest::keyClicks(port, QStringLiteral("7000"));
    EXPECT_FALSE(port->property(kFieldFaultProperty).toBool());
    QTest::keyClicks(port, QStringLiteral("0"));
    EXPECT_EQ(port->text(), QStringLiteral("7000"));
    EXPECT_TRUE(port->property(kFieldFaultProperty).toBool());
    // The next change of the field takes the mark away.
    QTest::keyClick(port, Qt::Key_Backspace);
    EXPECT_FALSE(port->property(kFieldFaultProperty).toBool());
    QTest::keyClicks(port, QStringLiteral("5"));
    EXPECT_EQ(port->text(), QStringLiteral("7005"));
}

} // namespace
} // namespace kestrova
