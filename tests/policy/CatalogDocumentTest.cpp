// The catalog document: stored text → catalogs → stored text, the name and
// item rules of the windows, and where an account's file may lie, locally
// and through a kestrova-controld process.

#include "policy/catalog/CatalogDocument.h"

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "policy/catalog/CatalogFile.h"
#include "policy/catalog/CatalogItems.h"
#include "remote/client/RemoteConfigFiles.h"
#include "remote/client/RemoteFiles.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/PathForm.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <memory>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Every formatted document starts and ends with these CRLF lines, blank lines included, which is
// why a byte-for-byte round trip holds.
const std::string kHead = "<?xml version=\"1.0\"?>\r\n\r\n<CATALOGS>\r\n\r\n";
const std::string kTail = "</CATALOGS>\r\n\r\n";

std::string Document(const std::string& catalogs) {
    return kHead + catalogs + kTail;
}

// Each stored text must parse to the given catalogs and format back to exactly the same bytes. So
// escaping, element order (PACKAGENAME after ITEMS), blank lines and CRLF endings all matter.
TEST(CatalogDocument, StoredTextReadsAndWritesBackByteForByte) {
    TCatalogItem full;
    full.name = "Manuals";
    // The < > in the password and the & in the folder and items are stored as &lt; &gt; and &amp;.
    // The CRLFs inside ITEMS are kept as they are.
    full.password = "p<w>";
    full.folder = "C:\\Docs & Sheets";
    full.folderEnabled = true;
    full.recursive = true;
    full.package = true;
    full.packageName = "pack.zip";
    full.items = "Datasheet|sheet&v2.pdf\r\nPrice|price.txt\r\n";
    TCatalogItem latin;
    // The in-memory byte 0xE9 is stored as the UTF-8 pair C3 A9 and read back to 0xE9.
    latin.name = "Caf\xE9";
    struct Case {
        const char* what;
        std::string stored;
        // The "only a name" case shows that empty fields and false flags are left out of the
        // stored text entirely.
        std::vector<TCatalogItem> catalogs;
    } cases[] = {
        {"no catalogs", Document(""), {}},
        {"only a name",
         Document("<CATALOG>\r\n<NAME>Docs</NAME>\r\n\r\n</CATALOG>\r\n"),
         {TCatalogItem{"Docs", {}, false, false, false, {}, {}, {}}}},
        {"every element, escaped",
         Document("<CATALOG>\r\n<NAME>Manuals</NAME>\r\n<PASS>p&lt;w&gt;</PASS>\r\n"
                  "<PATH>C:\\Docs &amp; Sheets</PATH>\r\n<PATHENABLED>True</PATHENABLED>\r\n"
                  "<RECURSIVE>True</RECURSIVE>\r\n<PACKAGE>True</PACKAGE>\r\n"
                  "<ITEMS>Datasheet|sheet&amp;v2.pdf\r\nPrice|price.txt\r\n</ITEMS>\r\n"
                  "<PACKAGENAME>pack.zip</PACKAGENAME>\r\n\r\n</CATALOG>\r\n"),
         {full}},
        {"Latin-1 as UTF-8",
         Document("<CATALOG>\r\n<NAME>Caf\xC3\xA9</NAME>\r\n\r\n</CATALOG>\r\n"),
         {latin}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CatalogDocument read = CatalogDocument::Parse(c.stored);
        EXPECT_EQ(read.Catalogs(), c.catalogs);
        EXPECT_EQ(read.Format(), c.stored);
    }
}

TEST(CatalogDocument, ForeignSpellingsReadAsTheWindowShowsThem) {
    // Flags in any letter case, missing elements, a CATALOGS element that is
    // not a CATALOG, and a broken last catalog.
    const CatalogDocument read = CatalogDocument::Parse(
        "<CATALOGS><CATALOG><NAME>a</NAME><PACKAGE>true</PACKAGE><RECURSIVE>yes</RECURSIVE>"
        "</CATALOG><CATALOG ><NAME>b&#65;</NAME></CATALOG><CATALOG><NAME>cut");
    // "true" counts in any letter case, but "yes" does not, so recursive stays false. "<CATALOG >"
    // with a space is still read, &#65; becomes "A", and the unterminated third catalog is
    // dropped.
    ASSERT_EQ(read.Count(), 2);
    EXPECT_TRUE(read.At(0).package);
    EXPECT_FALSE(read.At(0).recursive);
    EXPECT_EQ(read.At(1).name, "bA");
    // Empty text and binary junk each give no catalogs rather than a failure.
    EXPECT_TRUE(CatalogDocument::Parse("").Catalogs().empty());
    EXPECT_TRUE(CatalogDocument::Parse("\x01\xFF<CATALOG").Catalogs().empty());
}

TEST(CatalogDocument, NamesAreNonBlankAndUniqueWithoutRegardToCase) {
    CatalogDocument document;
    TCatalogItem docs;
    docs.name = "Docs";
    ASSERT_TRUE(document.Append(docs).ok());
    TCatalogItem prices;
    prices.name = "Prices";
    ASSERT_TRUE(document.Append(prices).ok());

    TCatalogItem renamed = prices;
    renamed.name = "DOCS";
    // "DOCS" matches "Docs" when case is ignored, and the refused Replace leaves the entry as it
    // was.
    const Status clash = document.Replace(1, renamed);
    EXPECT_EQ(clash.message(), CatalogDuplicateMessage);
    EXPECT_EQ(document.At(1).name, "Prices");
    renamed.name = "prices"; // its own name in another case
    EXPECT_TRUE(document.Replace(1, renamed).ok());
    TCatalogItem blank;
    blank.name = "  ";
    // An all-blank name is refused with its own message before any duplicate check.
    EXPECT_EQ(document.Append(blank).message(), CatalogBlankNameMessage);
    // Appending the same catalog again is refused and the count stays at 2.
    EXPECT_EQ(document.Append(docs).message(), CatalogDuplicateMessage);
    EXPECT_EQ(document.Count(), 2);
    // Remove returns false for an index out of range. After index 0 goes, "prices" moves to index
    // 0, and Find ignores case.
    EXPECT_TRUE(document.Remove(0));
    EXPECT_FALSE(document.Remove(5));
    EXPECT_EQ(document.Find("PRICES"), 0);
}

TEST(CatalogItems, AddingRefusesEmptyDuplicateAndMisreadNames) {
    // The blank middle line is not a row, and spaces around the item and the file are trimmed.
    ScheduleListText items("doc|doc.pdf\r\n\r\n  Price | price.txt  \r\n");
    ASSERT_EQ(items.RowCount(), 2);
    const CatalogItemRow second = CatalogItemRow::Parse(items.Rows()[1]);
    EXPECT_EQ(second.item, "Price");
    EXPECT_EQ(second.file, "price.txt");
    // Only the first bar splits the row, and any further bars stay in the file part.
    EXPECT_EQ(CatalogItemRow::Parse("a|b|c").file, "b|c");
    // "Doc" clashes with the existing "doc" when case is ignored, and a blank item also gets the
    // duplicate message. A bar in the item and a line break in the file are refused with messages
    // naming them, while an empty file is accepted.
    struct Case {
        CatalogItemRow row;
        std::string refusal; // empty: accepted
    } cases[] = {
        {{"Doc", "x.pdf"}, std::string(CatalogDuplicateMessage)},
        {{" ", "x.pdf"}, std::string(CatalogDuplicateMessage)},
        {{"a|b", "x.pdf"}, "\"|\""},
        {{"new", "x\r\ny"}, "line break"},
        {{"New", "new.pdf"}, ""},
        {{"Other", ""}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.item);
        const Status checked = CheckNewCatalogItem(items, c.row);
        if (c.refusal.empty())
            EXPECT_TRUE(checked.ok()) << checked.message();
        else
            EXPECT_NE(checked.message().find(c.refusal), std::string::npos) << checked.message();
    }
}

class CatalogFiles : public ::testing::Test {
protected:
    // The settings record must be loaded before Paths() is used. config_ holds the configuration
    // directory in host form, for reading files directly.
    void SetUp() override {
        dir_ = test::MakeDemoInstallation(scratch_, "inst");
        ASSERT_FALSE(dir_.empty());
        installation_ = std::make_unique<Installation>(dir_);
        LocalStore store(*installation_);
        ASSERT_TRUE(store.LoadSettingsRecord());
        config_ = ToHostPath(installation_->Paths().ConfigDir);
    }
    const InstallPaths& Paths() const { return installation_->Paths(); }
    static CatalogDocument OneCatalog() {
        CatalogDocument document;
        TCatalogItem item;
        item.name = "Docs";
        item.items = "a|a&b.pdf\r\n";
        EXPECT_TRUE(document.Append(item).ok());
        return document;
    }

    test::ScratchDir scratch_;
    std::string dir_;
    std::string config_;
    std::unique_ptr<Installation> installation_;
    // Local file access with an empty write context.
    LocalConfigFiles files_{kestrova::LocalWriteContext({})};
};

// New names are five-digit numbers with a .clg extension in the domain's subdirectory, in stored
// form with a backslash. Once 00000 exists the next free one is 00001, and ".." as a domain is
// refused.
TEST_F(CatalogFiles, NewNamesAreFreeNumbersInTheDomainDirectory) {
    auto first = NewCatalogFileName(files_, Paths(), "kestrova-demo.test");
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_EQ(*first, "kestrova-demo.test\\00000.clg");
    ASSERT_TRUE(WriteCatalogDocument(files_, Paths(), *first, OneCatalog()).ok());
    EXPECT_EQ(test::ReadAll(config_ + "kestrova-demo.test/00000.clg"), OneCatalog().Format());
    auto second = NewCatalogFileName(files_, Paths(), "kestrova-demo.test");
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*second, "kestrova-demo.test\\00001.clg");
    EXPECT_FALSE(NewCatalogFileName(files_, Paths(), "..").ok());

    // A name nobody has written yet reads as an empty document, not an error.
    auto missing = ReadCatalogDocument(files_, Paths(), "kestrova-demo.test\\00007.clg");
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing->Count(), 0);
}

TEST_F(CatalogFiles, FilesOutsideTheConfigurationDirectoryAreNeitherReadNorWritten) {
    // Besides relative escapes, the absolute stored path, a drive path and a share path, this
    // covers a symlink inside the domain directory that points outside. Every form is refused for
    // both writing and reading, and the outside file keeps its contents.
    const std::string outside = scratch_.Write("outside.clg", "keep");
    fs::create_directories(config_ + "kestrova-demo.test");
    fs::create_symlink(outside, config_ + "kestrova-demo.test/link.clg");
    for (const std::string& field :
         {std::string("..\\..\\outside.clg"), ToStoredPath(outside),
          std::string("kestrova-demo.test\\link.clg"), std::string("C:\\x.clg"),
          std::string("\\\\server\\share\\x.clg")}) {
        SCOPED_TRACE(field);
        const Status written = WriteCatalogDocument(files_, Paths(), field, OneCatalog());
        EXPECT_NE(written.message().find("outside the configuration directory"), std::string::npos)
            << written.message();
        EXPECT_FALSE(ReadCatalogDocument(files_, Paths(), field).ok());
    }
    EXPECT_EQ(test::ReadAll(outside), "keep");
}

// A document written on one side reads back the same on the other, and a
// name leading outside is refused before anything travels.
TEST_F(CatalogFiles, DocumentsTravelThroughTheControlService) {
    // A second demo installation is served by a kestrova-controld process with no delay after
    // failed logins. The local installation_ still supplies Paths(), while the files go to the
    // served side over the link.
    const std::string served = test::MakeDemoInstallation(scratch_, "served");
    ASSERT_FALSE(served.empty());
    test::ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(served, {"--failed-login-delay", "0"}));
    remote::TCommUnit link;
    ASSERT_TRUE(test::ConnectAndLogIn(link, daemon.Port()));
    remote::RemoteFiles remoteFiles(*installation_, link);
    remote::RemoteConfigFiles remote(remoteFiles);
    Installation servedInstallation(served);
    LocalStore servedStore(servedInstallation);
    ASSERT_TRUE(servedStore.LoadSettingsRecord());

    auto name = NewCatalogFileName(remote, Paths(), "kestrova-demo.test");
    ASSERT_TRUE(name.ok()) << name.message();
    EXPECT_EQ(*name, "kestrova-demo.test\\00000.clg");
    // The name is built from the local paths, but the file must appear in the served
    // installation's configuration directory.
    ASSERT_TRUE(WriteCatalogDocument(remote, Paths(), *name, OneCatalog()).ok());
    const std::string servedConfig = ToHostPath(servedInstallation.Paths().ConfigDir);
    EXPECT_EQ(test::ReadAll(servedConfig + "kestrova-demo.test/00000.clg"), OneCatalog().Format());
    auto back = ReadCatalogDocument(remote, Paths(), *name);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->Catalogs(), OneCatalog().Catalogs());

    // Each escaping name is refused, and no evil.clg appears in the served directory.
    for (const char* field :
         {"..\\evil.clg", "kestrova-demo.test\\..\\..\\evil.clg", "/tmp/x.clg"}) {
        SCOPED_TRACE(field);
        EXPECT_FALSE(WriteCatalogDocument(remote, Paths(), field, OneCatalog()).ok());
    }
    EXPECT_FALSE(fs::exists(served + "evil.clg"));
    link.CloseLink();
}

} // namespace
} // namespace kestrova
