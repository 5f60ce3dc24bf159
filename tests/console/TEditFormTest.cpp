// The text editor window: opening a list file with or without its example,
// editing, saving, the question before an unsaved change is closed, the
// forward search, the size memories, and the global list files by tag.

#include "console/accounts/TEditForm.h"

#include "ConsoleFixture.h"
#include "console/accounts/ListFiles.h"
#include "consolecore/ConsolePreferences.h"
#include "store/files/ConfigFileAccess.h"
#include "store/accounts/ListFileTable.h"
#include "store/install/Installation.h"
#include "support/FileSystem.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QSplitter>
#include <QTextCursor>
#include <filesystem>
#include <set>

namespace kestrova {
namespace {

// Writes a file, making its directory first.
bool Put(const std::string& path, const std::string& bytes) {
    // Only the last '/' counts, so a path written with backslashes counts as having no directory
    // and is written without making one.
    const auto slash = path.rfind('/');
    // The && stops at a failed ForceDirectories, so Put then returns false and writes nothing.
    return (slash == std::string::npos || ForceDirectories(path.substr(0, slash))) &&
           WriteFileReplacing(path, bytes);
}

// Fixture that opens editors through OpenTextEditor against its own installation, file access and
// preferences, and keeps each opened window so TearDown can free it.
class TEditFormTest : public test::ConsoleFixture {
protected:
    void SetUp() override {
        test::ConsoleFixture::SetUp();
        // Built from ProgramDir after the base SetUp has run; Open hands its pointer to every
        // editor, so it must exist before the first Open.
        installation = std::make_unique<Installation>(ProgramDir());
    }
    TEditForm* Open(const std::string& name, const std::string& example = {}) {
        // The context carries the installation, file access, the fixture's notifier and the
        // preferences; its last member is left null here.
        TextEditorContext context{installation.get(), &files, &notifier, &preferences, nullptr};
        // Returns null when nothing can be opened, for example for an empty name, which the tests
        // check.
        TEditForm* editor = OpenTextEditor(context, name, example, true);
        // Only non-null editors are tracked, so the list never holds a pointer that was never a
        // window.
        if (editor)
            editors.emplace_back(editor);
        return editor;
    }
    // A QPointer goes null once its window has freed itself after a close, so data() then gives
    // nullptr and the delete does nothing.
    void TearDown() override {
        for (const QPointer<TEditForm>& editor : editors)
            delete editor.data();
    }
    std::string Config(const std::string& name) const { return ConfigFile(name); }

    std::unique_ptr<Installation> installation;
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    TConsolePreferences preferences;
    // QPointer rather than raw pointers because a closed editor deletes itself and a raw pointer
    // would dangle.
    std::vector<QPointer<TEditForm>> editors;
};

TEST_F(TEditFormTest, AnExistingFileOpensWithoutItsExampleAndSavesWithLineEnds) {
    // The example sits in the examples folder of the program directory, the list file in the
    // config directory.
    ASSERT_TRUE(Put(ProgramDir() + "examples/relay.dat", "# example\r\n"));
    ASSERT_TRUE(Put(Config("relay.dat"), "10.0.0.1\r\n10.0.0.2\r\n"));
    // The list file already exists, so the example is available but its pane starts hidden.
    TEditForm* editor = Open("relay.dat", "relay.dat");
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->FileName(), installation->Paths().ConfigDir + "relay.dat");
    EXPECT_TRUE(editor->HasExample());
    EXPECT_FALSE(editor->ExampleShown());
    // The "\r\n" line ends on disk are shown as "\n" in the editor.
    EXPECT_EQ(editor->Text(), QStringLiteral("10.0.0.1\n10.0.0.2\n"));
    EXPECT_FALSE(editor->Modified());
    EXPECT_FALSE(editor->windowTitle().endsWith(QStringLiteral(" *")));

    // SetText marks the window modified, and the title gains " *" until the next save.
    editor->SetText(QStringLiteral("10.0.0.3\n\xE9t\xE9"));
    EXPECT_TRUE(editor->Modified());
    EXPECT_TRUE(editor->windowTitle().endsWith(QStringLiteral(" *")));
    ASSERT_TRUE(editor->Save());
    EXPECT_FALSE(editor->Modified());
    // Each "\n" goes back to disk as "\r\n"; the last line has no line end in the text, so none is
    // written for it.
    EXPECT_EQ(ReadFileBytes(Config("relay.dat"), 100).value_or(""), "10.0.0.3\r\n\xE9t\xE9");
    // ToggleExample shows the pane even though it opened hidden.
    editor->ToggleExample();
    EXPECT_TRUE(editor->ExampleShown());
}

TEST_F(TEditFormTest, ANewFileShowsItsExampleAndAMissingExampleHidesThePane) {
    ASSERT_TRUE(Put(ProgramDir() + "examples/bypass.dat", "1.2.3.4\r\n"));
    // The backslash in the name acts as a directory separator: the file lands in
    // Config("sub/new.dat"). It does not exist yet, so the example is shown and the text starts
    // empty.
    TEditForm* withExample = Open("sub\\new.dat", "bypass.dat");
    ASSERT_NE(withExample, nullptr);
    EXPECT_TRUE(withExample->ExampleShown());
    EXPECT_TRUE(withExample->Text().isEmpty());
    // Saving makes the missing directory.
    withExample->SetText(QStringLiteral("x"));
    ASSERT_TRUE(withExample->Save());
    EXPECT_EQ(ReadFileBytes(Config("sub/new.dat"), 10).value_or(""), "x");

    // No example by that name exists, so HasExample and ExampleShown are both false.
    TEditForm* without = Open("other.dat", "nothing-like-it.dat");
    ASSERT_NE(without, nullptr);
    EXPECT_FALSE(without->HasExample());
    EXPECT_FALSE(without->ExampleShown());
    // The text takes the whole window: the example's pane is not there.
    without->resize(640, 480);
    without->show();
    // The widgets are found by their object names, "Memo" for the text and "EditorSplitter" for
    // the splitter.
    auto* text = without->findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
    auto* splitter = without->findChild<QSplitter*>(QStringLiteral("EditorSplitter"));
    ASSERT_TRUE(text && splitter);
    // Widget 1 of the splitter is the example pane, hidden when there is no example.
    EXPECT_FALSE(splitter->widget(1)->isVisible());
    // Allows 20 pixels for the splitter handle and margins, so the text fills nearly the whole
    // splitter.
    EXPECT_GE(text->height(), splitter->height() - 20);
    without->hide();
    // Open tracks only non-null editors, so this null result leaves nothing for TearDown.
    EXPECT_EQ(Open("", "bypass.dat"), nullptr) << "an empty name opens nothing";
}

TEST_F(TEditFormTest, ClosingAnUnsavedChangeAsksFirst) {
    struct Case {
        // The answer queued for the question that close asks.
        Answer answer;
        bool closes;
        // What the file holds after a case whose close goes through: "new" only when the answer
        // was Yes.
        const char* onDisk;
    } cases[] = {
        {Answer::Cancel, false, "old"},
        {Answer::No, true, "old"},
        {Answer::Yes, true, "new"},
    };
    for (const Case& c : cases) {
        // Each case starts from "old" on disk, so no case sees another case's save.
        ASSERT_TRUE(Put(Config("list.dat"), "old"));
        // Held by QPointer because the closed window frees itself and the pointer must read null
        // afterwards.
        QPointer<TEditForm> editor = Open("list.dat");
        ASSERT_TRUE(editor);
        editor->show();
        editor->SetText(QStringLiteral("new"));
        // Cleared so that only the question asked by close is counted.
        notifier.Clear();
        notifier.QueueAnswer(c.answer);
        // close returns false when the window stays open, here only for Cancel.
        EXPECT_EQ(editor->close(), c.closes);
        ASSERT_EQ(notifier.Notices().size(), 1u);
        EXPECT_EQ(notifier.Notices()[0].text, "Save changes to the file?");
        EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Question);
        EXPECT_EQ(notifier.Notices()[0].answers, AnswerSet::YesNoCancel);
        // After Cancel the edit is still there; the case puts "old" back, saves and closes, so
        // this window frees itself like the others.
        if (!c.closes) {
            EXPECT_TRUE(editor->Modified());
            editor->SetText(QStringLiteral("old"));
            ASSERT_TRUE(editor->Save());
            EXPECT_TRUE(editor->close());
        }
        // The window is freed through a deferred delete, which only runs when the posted events
        // are sent.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(editor) << "closed windows free themselves";
        // After Cancel the case itself saved "old", so the file holds "old" either way.
        EXPECT_EQ(ReadFileBytes(Config("list.dat"), 10).value_or(""),
                  c.closes ? std::string(c.onDisk) : "old");
    }
}

TEST_F(TEditFormTest, AFailedSaveKeepsTheChangeAndSaysSo) {
    // A plain file named "blocker" stands where the editor's file needs a directory, so the save
    // cannot make that directory.
    ASSERT_TRUE(Put(Config("blocker"), "a file, not a directory"));
    TEditForm* editor = Open("blocker\\list.dat");
    ASSERT_NE(editor, nullptr);
    editor->SetText(QStringLiteral("keep me"));
    // The failed save leaves the window modified with its text, and reports one Error notice.
    // Opening posted none, since the notifier was not cleared.
    EXPECT_FALSE(editor->Save());
    EXPECT_TRUE(editor->Modified());
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Error);
    EXPECT_EQ(editor->Text(), QStringLiteral("keep me"));
}

// Another writer replaced the file while it was open: the save is refused,
// the file keeps their bytes and the window keeps the edit, marked unsaved.
TEST_F(TEditFormTest, ASaveOverAChangeMadeMeanwhileIsRefusedAndTheEditStays) {
    ASSERT_TRUE(Put(Config("relay.dat"), "10.0.0.1\r\n"));
    TEditForm* editor = Open("relay.dat");
    ASSERT_NE(editor, nullptr);
    editor->SetText(QStringLiteral("10.0.0.9"));
    // The file is replaced on disk while the editor holds an unsaved edit.
    ASSERT_TRUE(Put(Config("relay.dat"), "10.0.0.2\r\n"));
    notifier.Clear();
    EXPECT_FALSE(editor->Save());
    ASSERT_EQ(notifier.Notices().size(), 1u);
    EXPECT_EQ(notifier.Notices()[0].kind, NoticeKind::Error);
    // The refusal is reported with FileChangedMessage, and the new bytes on disk are kept.
    EXPECT_EQ(notifier.Notices()[0].text, FileChangedMessage);
    EXPECT_TRUE(editor->Modified());
    EXPECT_EQ(editor->Text(), QStringLiteral("10.0.0.9"));
    EXPECT_EQ(ReadFileBytes(Config("relay.dat"), 100).value_or(""), "10.0.0.2\r\n");
    // Opened again, it saves over what is there now.
    TEditForm* again = Open("relay.dat");
    ASSERT_NE(again, nullptr);
    again->SetText(QStringLiteral("10.0.0.9"));
    EXPECT_TRUE(again->Save());
    EXPECT_EQ(ReadFileBytes(Config("relay.dat"), 100).value_or(""), "10.0.0.9");
}

TEST_F(TEditFormTest, FindSearchesForwardFromTheSelection) {
    ASSERT_TRUE(Put(Config("find.dat"), "alpha\r\nbeta\r\ngamma\r\nbeta\r\n"));
    TEditForm* editor = Open("find.dat");
    ASSERT_NE(editor, nullptr);
    auto* memo = editor->findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
    ASSERT_NE(memo, nullptr);
    // The first FindNext starts at the top and selects the first "beta".
    EXPECT_TRUE(editor->FindNext(QStringLiteral("beta")));
    const int first = memo->textCursor().selectionStart();
    EXPECT_EQ(memo->textCursor().selectedText(), QStringLiteral("beta"));
    // The next search starts after the current selection, so it finds the second "beta", further
    // down.
    EXPECT_TRUE(editor->FindNext(QStringLiteral("beta")));
    EXPECT_GT(memo->textCursor().selectionStart(), first);
    // Nothing follows the last "beta", and the search does not go back to the top.
    EXPECT_FALSE(editor->FindNext(QStringLiteral("beta"))) << "no wrap to the start";
    // "alpha" lies only before the cursor, so a forward search cannot find it.
    EXPECT_FALSE(editor->FindNext(QStringLiteral("alpha"))) << "only before the cursor";
}

TEST_F(TEditFormTest, TheExamplePaneHeightIsRememberedForTheNextWindow) {
    ASSERT_TRUE(Put(ProgramDir() + "examples/x.dat", "x"));
    QPointer<TEditForm> editor = Open("x.dat", "x.dat");
    ASSERT_TRUE(editor);
    editor->resize(600, 500);
    editor->show();
    auto* splitter = editor->findChild<QSplitter*>(QStringLiteral("EditorSplitter"));
    ASSERT_NE(splitter, nullptr);
    // The splitter may adjust the asked-for sizes, so the pane height actually given is read back
    // and used as the expected value.
    splitter->setSizes({300, 120});
    const int height = splitter->sizes().value(1);
    // Closing stores the example pane's height and whether the window was maximized.
    ASSERT_TRUE(editor->close());
    EXPECT_EQ(preferences.EditorExampleHeight(), height);
    EXPECT_FALSE(preferences.EditorMaximized());

    // The stored maximized flag is read when the next editor opens.
    preferences.SetEditorMaximized(true);
    TEditForm* next = Open("x.dat", "x.dat");
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->windowState() & Qt::WindowMaximized);
}

// The list files with a format have an example that comes with the console,
// shown when the program directory has no example folder of its own; one
// there is preferred.
TEST_F(TEditFormTest, TheConsoleBringsExamplesOfTheListFileFormats) {
    // Precondition: with no examples folder in the program directory, the console's own examples
    // must be the ones shown.
    ASSERT_FALSE(std::filesystem::exists(ProgramDir() + "examples"));
    const struct {
        const char* example;
        const char* holds; // a line of the format that the example shows
    } examples[] = {
        {"groups.dat", "[staff]"},
        {"bypass.dat", "10.0.0.0/8"},
        {"domainshield.dat", "example.com=192.168.1.*;10.0.0.0/8"},
        {"messages.dat", "*=welcome.txt"},
        {"domain.dat", "example.org"},
        {"default.ini", "LimitMailboxSizeValue=102400"},
    };
    for (const auto& e : examples) {
        SCOPED_TRACE(e.example);
        // The "new-" prefix names a file that does not exist, so the example pane opens shown.
        TEditForm* editor = Open(std::string("new-") + e.example, e.example);
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->HasExample());
        EXPECT_TRUE(editor->ExampleShown());
        const auto* pane = editor->findChild<QPlainTextEdit*>(QStringLiteral("ExampleMemo"));
        ASSERT_NE(pane, nullptr);
        // The expected lines are plain ASCII, so the Latin-1 conversion keeps them as written.
        EXPECT_TRUE(pane->toPlainText().contains(QString::fromLatin1(e.holds)));
    }
    // An example of the same name in the program directory's examples folder is preferred to the
    // console's own.
    ASSERT_TRUE(Put(ProgramDir() + "examples/groups.dat", "[own]\r\n"));
    TEditForm* own = Open("new-groups.dat", "groups.dat");
    ASSERT_NE(own, nullptr);
    const QString shown =
        own->findChild<QPlainTextEdit*>(QStringLiteral("ExampleMemo"))->toPlainText();
    EXPECT_TRUE(shown.contains(QStringLiteral("[own]")));
    EXPECT_FALSE(shown.contains(QStringLiteral("[staff]")));
    // A name with a path is that file only.
    TEditForm* none = Open("new-x.dat", "sub\\groups.dat");
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->HasExample());
}

// Opens list files by tag through the table, checks the resulting file names and examples, and
// checks that tags in the table are unique.
TEST_F(TEditFormTest, GlobalListFilesOpenByTag) {
    ASSERT_TRUE(Put(ProgramDir() + "examples/bypass.dat", "# bypass\r\n"));
    TextEditorContext context{installation.get(), &files, &notifier, &preferences, nullptr};
    struct Case {
        int tag;
        std::string path;
        bool example;
    } cases[] = {
        {24, installation->Paths().ConfigDir + "gabypass.dat", true},
        {52, installation->Paths().ProgramDir + "Spam\\spambypass.dat", true},
        {61, installation->Paths().ProgramDir + "path.cfg", false},
        {31, installation->Paths().ProgramDir + "ldap\\slapd.conf", false},
    };
    for (const Case& c : cases) {
        // OpenListFile does not go through the fixture's Open, so the window is pushed into
        // editors by hand for TearDown.
        QPointer<TEditForm> editor = OpenListFile(context, c.tag);
        ASSERT_TRUE(editor) << c.tag;
        editors.push_back(editor);
        EXPECT_EQ(editor->FileName(), c.path) << c.tag;
        EXPECT_EQ(editor->HasExample(), c.example) << c.tag;
    }
    // Dialogs and account files are not opened by the table alone.
    for (const int tag : {1, 10, 15, 19, 50, 53, 99})
        EXPECT_EQ(OpenListFile(context, tag), nullptr) << tag;
    // Every tag appears once.
    std::set<int> tags;
    // insert reports false on a repeated tag, which fails the check for that entry.
    for (const ListFileEntry& e : ListFileEntries())
        EXPECT_TRUE(tags.insert(e.tag).second) << e.tag;
    EXPECT_EQ(RemoteFileTitle("1a.example\\x.txt"), "Velto\\Config\\a.example\\x.txt");
    EXPECT_EQ(RemoteFileTitle("2Spam\\x.dat"), "Velto\\Spam\\x.dat");
    EXPECT_EQ(RemoteFileTitle("3dom\\u\\x"), "3dom\\u\\x");
}

} // namespace
} // namespace kestrova
