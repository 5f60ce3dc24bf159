// The exchange document of content filters: its exact bytes, the round trip
// of every field, and imports that give each filter files of its own and add
// all filters or none.

#include "policy/content/ContentFilterXml.h"

#include "TestSupport.h"
#include "policy/content/ContentDescription.h"
#include "store/files/ConfigFileAccess.h"
#include "remote/client/RemoteFiles.h"
#include "support/FileSystem.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <set>

namespace kestrova::policy {
namespace {

using test::ReadAll;
using test::ScratchDir;

// Every field of the document set to a value that differs from its default.
ExchangedFilter FullFilter() {
    // The title, the SMTP response and the condition text hold <, >, & and quotes, so the writer
    // has to escape them and the reader has to undo it before the record compares equal.
    ExchangedFilter f;
    TContentFilterRecord& r = f.record;
    r.SetActive(true);
    r.SetTitle("Fish & <chips> \"caf\xE9\"");
    r.SetReject(true);
    r.SetDeleteMessage(true);
    r.SetAccept(true);
    r.SetStripAll(true);
    r.SetMarkSpam(true);
    r.SetMarkGenuine(true);
    r.SetContinue(true);
    r.SetForward("a@example.test;b@example.test");
    r.SetExecute(true);
    r.SetFixRfc822(true);
    r.SetExecuteProgram("C:\\bin\\check.exe");
    r.SetExternalFilterType(2);
    r.SetExternalCondition(true);
    r.SetSmtpResponse("550 <go away> & stay");
    r.SetSmtpResponseAction(true);
    r.SetHasActionData(true);
    TContentCondition c;
    c.SetAnd(true);
    c.SetExpression(0);
    c.SetHeaderType(11);
    c.SetContainType(13);
    c.SetContain("X-Tag: 'a' & \"b\"");
    c.SetOptions(3);
    c.SetMessageSizeSmaller(true);
    // A negative size and a left bracket count of 65535, the largest a uint16_t holds, check that
    // values at the ends of their ranges come back unchanged.
    c.SetMessageSize(-5);
    c.SetDummyString("rbl.example.test");
    c.SetBracketsLeft(65535);
    c.SetBracketsRight(3);
    c.SetLogicalNot(true);
    // Three conditions: the fully set one, one built by NewCondition and one left at its defaults,
    // so a condition with nothing set must survive too.
    f.conditions = {c, NewCondition(21, false), TContentCondition()};
    f.hasActions = true;
    TContentActionData& a = f.actions;
    a.SetRespond(true);
    a.SetRespondFrom("postmaster@example.test");
    a.SetRespondSubject("Re: \xFC");
    a.SetRespondFromFile(true);
    // The CRLF inside the text checks that a line break within a value comes back as written.
    a.SetRespondText("line 1\r\nline 2");
    a.SetSend(true);
    a.SetSendFrom("f@example.test");
    a.SetSendTo("t@example.test");
    a.SetSendSubject("s");
    a.SetSendText("text");
    a.SetHeader(true);
    a.SetHeaderFooter(true);
    a.SetHeaderFooterHeader("head.txt");
    a.SetHeaderFooterFooter("foot.txt");
    a.SetCopy(true);
    a.SetCopyTo("copy@example.test");
    a.SetAppend(true);
    a.SetAppendText("appended");
    a.SetAppendFile("log.txt");
    a.SetExtract(true);
    a.SetExtractTo("C:\\att");
    a.SetExtractPackages(true);
    // Each header line starts with a 0 or 1 flag ahead of the header itself; the markup characters
    // here must round trip as well.
    f.headerText = "0X-Mark: <yes> & more\r\n1X-Old\r\n";
    return f;
}

// Fields left at their default are not written. The record shows only TITLE, ACTIVE and STOP, and
// STOP is where SetContinue(true) appears. The default condition shows only its EXPRESSION. Every
// line ends in CRLF, and blank lines follow the declaration, the opening root tag, the filter and
// the closing root tag.
TEST(ContentFilterXml, DocumentHasTheExactLayout) {
    ExchangedFilter f;
    f.record.SetTitle("A<&");
    f.record.SetActive(true);
    f.record.SetContinue(true);
    f.conditions = {TContentCondition()};
    f.conditions[0].SetExpression(3);
    auto document = WriteFilterDocument({f});
    ASSERT_TRUE(document);
    EXPECT_EQ(*document, "<?xml version=\"1.0\"?>\r\n\r\n<CONTENTFILTER>\r\n\r\n"
                         "<FILTER>\r\n"
                         "<TITLE>A&lt;&amp;</TITLE>\r\n"
                         "<ACTIVE>True</ACTIVE>\r\n"
                         "<CONDITION>\r\n<EXPRESSION>3</EXPRESSION>\r\n</CONDITION>\r\n"
                         "<STOP>True</STOP>\r\n"
                         "</FILTER>\r\n\r\n"
                         "</CONTENTFILTER>\r\n\r\n");
    // Reading these exact bytes back must undo the escaping and turn STOP back into the continue
    // flag.
    const auto back = ReadFilterDocument(*document);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].record.Title(), "A<&");
    EXPECT_TRUE(back[0].record.Continue());
    EXPECT_EQ(back[0].conditions, f.conditions);
    // No action element was written, so the reader reports no action data.
    EXPECT_FALSE(back[0].hasActions);
}

TEST(ContentFilterXml, EveryFieldSurvivesTheRoundTrip) {
    const ExchangedFilter f = FullFilter();
    ExchangedFilter empty;
    empty.record.SetTitle("nothing set");
    // Two filters go into one document; the second has only a title and must not pick up anything
    // from the full filter before it.
    auto document = WriteFilterDocument({f, empty});
    // On failure the result carries a message, which the assertion prints.
    ASSERT_TRUE(document) << document.message();
    const auto back = ReadFilterDocument(*document);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].record, f.record);
    EXPECT_EQ(back[0].conditions, f.conditions);
    EXPECT_TRUE(back[0].hasActions);
    EXPECT_EQ(back[0].actions, f.actions);
    EXPECT_EQ(back[0].headerText, f.headerText);
    EXPECT_EQ(back[1].record, empty.record);
    EXPECT_TRUE(back[1].conditions.empty());
    // An SMTP response element without text leaves the action unselected.
    const auto blank = ReadFilterDocument("<FILTER><SMTPRESPONSE></SMTPRESPONSE></FILTER>");
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_FALSE(blank[0].record.SmtpResponseAction());
}

// Markup inside the header text must come back as text of that header line and not be read as
// elements of the filter.
TEST(ContentFilterXml, HeaderTextCannotStandInForOtherElements) {
    ExchangedFilter f;
    f.record.SetTitle("real");
    f.hasActions = true;
    f.actions.SetHeader(true);
    // If written raw, these tags would set a second title and an extract action with a target.
    f.headerText = "0X-A: <TITLE>fake</TITLE><EXTRACT><EXTRACTTO>x</EXTRACTTO></EXTRACT>\r\n";
    auto document = WriteFilterDocument({f});
    ASSERT_TRUE(document);
    const auto back = ReadFilterDocument(*document);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].record.Title(), "real");
    EXPECT_FALSE(back[0].actions.Extract());
    EXPECT_EQ(back[0].headerText, f.headerText);
    // A header text that holds a closing VALUE tag makes the write fail instead of producing a
    // document.
    f.headerText = "0X-A: </VALUE>\r\n";
    EXPECT_FALSE(WriteFilterDocument({f}));
}

// Fails the n-th whole-file write; everything else goes to the local files.
class FailingFiles final : public ConfigFileAccess {
public:
    // failAt counts writes from 1; a value below 1 never matches the counter, so then no write
    // fails.
    explicit FailingFiles(int failAt) : failAt_(failAt) {}
    StoreResult<std::string> ReadWholeFile(std::string_view path) override {
        return local_.ReadWholeFile(path);
    }
    Status WriteWholeFile(std::string_view path, std::string_view bytes) override {
        // The counter rises before the check, so failAt 1 fails the very first write. Only that
        // one write fails; the writes after it go through to disk.
        if (++writes_ == failAt_)
            return Status::Failure("disk full");
        return local_.WriteWholeFile(path, bytes);
    }
    Status DeleteFile(std::string_view path) override { return local_.DeleteFile(path); }
    Status DeleteTree(std::string_view path) override { return local_.DeleteTree(path); }
    Status DeleteMailTree(const Installation& installation, std::string_view path) override {
        return local_.DeleteMailTree(installation, path);
    }
    StoreResult<FreeFileName> FindFreeFileName(std::string_view directory, std::string_view suffix,
                                               int32_t start) override {
        return local_.FindFreeFileName(directory, suffix, start);
    }
    // Reports itself as local, like the wrapped LocalConfigFiles.
    bool IsRemote() const override { return false; }

private:
    // Reads, deletes, free-name searches and every write except the failing one go to these real
    // local files.
    LocalConfigFiles local_{kestrova::LocalWriteContext({})};
    int failAt_;
    int writes_ = 0;
};

// Collects names only, not paths, of the entries directly in the directory; directory_iterator
// throws if the directory does not exist.
std::set<std::string> FilesIn(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.insert(entry.path().filename().string());
    return names;
}

// Importing the same filters twice must not reuse or overwrite the first copy's files; the second
// copy takes the next free number for each of its files.
TEST(ContentFilterXml, ImportGivesEveryFilterNewFilesOfItsOwn) {
    ScratchDir scratch;
    const std::string config = scratch.Path() + "config/";
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    ContentFilterStore store(files, config);
    const auto document = WriteFilterDocument({FullFilter()});
    ASSERT_TRUE(document);
    const auto filters = ReadFilterDocument(*document);
    ASSERT_TRUE(ImportFilters(store, filters));
    ASSERT_TRUE(ImportFilters(store, filters));
    auto list = store.LoadList();
    ASSERT_TRUE(list);
    // Each import adds its one filter to the list, giving two records.
    ASSERT_EQ(list->size(), 2u);
    // File names are five digits counted from 00000, ending .cf for conditions and .af for action
    // data; the header text goes to the matching .hf file.
    EXPECT_EQ((*list)[0].ConditionsFile(), "00000.cf");
    EXPECT_EQ((*list)[1].ConditionsFile(), "00001.cf");
    EXPECT_EQ((*list)[0].ActionDataFile(), "00000.af");
    EXPECT_EQ((*list)[1].ActionDataFile(), "00001.af");
    EXPECT_EQ(ReadAll(config + "00001.hf"), FullFilter().headerText);
    // The same description as the filter the document came from.
    for (int i = 0; i < 2; ++i) {
        TContentFilterRecord record = (*list)[static_cast<std::size_t>(i)];
        auto data = store.OpenFilter(record);
        ASSERT_TRUE(data);
        const ExchangedFilter source = FullFilter();
        // The copy, read back through the store from its own files, must describe the same filter
        // as the source, compared line by line through PlainLine.
        const auto want = Describe(source.record, source.actions, source.conditions, false);
        const auto got = Describe(record, data->actions, data->conditions, false);
        ASSERT_EQ(got.lines.size(), want.lines.size());
        for (std::size_t l = 0; l < got.lines.size(); ++l)
            EXPECT_EQ(PlainLine(got.lines[l]), PlainLine(want.lines[l]));
        EXPECT_EQ(data->headerText, source.headerText);
    }
}

// Three filters make eighteen file writes plus the list write. Whichever one fails, the import
// must report failure and leave the directory as it found it.
TEST(ContentFilterXml, AnImportThatFailsHalfwayAddsNothing) {
    const auto document = WriteFilterDocument({FullFilter(), FullFilter(), FullFilter()});
    ASSERT_TRUE(document);
    const auto filters = ReadFilterDocument(*document);
    // Each filter makes three files, each reserved by an empty write before
    // it is written (six writes); the list is the nineteenth. Fail at
    // several points, the list included.
    for (const int failAt : {1, 6, 13, 19}) {
        SCOPED_TRACE(failAt);
        ScratchDir scratch;
        const std::string config = scratch.Path() + "config/";
        std::filesystem::create_directories(config);
        // A list file already exists, so the test can check that it stays byte for byte as it was.
        scratch.Write("config/content.dat", std::string(1108, '\0'));
        const auto before = FilesIn(config);
        FailingFiles files(failAt);
        ContentFilterStore store(files, config);
        EXPECT_FALSE(ImportFilters(store, filters));
        EXPECT_EQ(ReadAll(config + "content.dat"), std::string(1108, '\0'));
        auto after = FilesIn(config);
        // The lock file is left out of the comparison; erase does nothing if it is not there.
        after.erase(".kestrova.lock");
        EXPECT_EQ(after, before);
    }
}

} // namespace
} // namespace kestrova::policy
