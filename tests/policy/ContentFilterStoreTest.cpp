// The content filter files as the server reads them: hand-made byte fixtures
// read and rendered to their exact description, and every list operation
// checked against the bytes it leaves in content.dat.

#include "policy/content/ContentFilterStore.h"

#include "TestSupport.h"
#include "policy/content/ContentDescription.h"
#include "store/files/ConfigFileAccess.h"
#include "support/FileSystem.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

namespace kestrova::policy {
namespace {

using test::ReadAll;
using test::ScratchDir;

// Byte fixtures written at the documented offsets, not through the records.
struct Bytes {
    explicit Bytes(std::size_t size) : data(size, '\0') {}
    // at() throws on an offset past the buffer, so a fixture with a wrong offset fails loudly.
    Bytes& U8(std::size_t off, uint8_t v) {
        data.at(off) = static_cast<char>(v);
        return *this;
    }
    // Both multi-byte writers put the low byte first.
    Bytes& U16(std::size_t off, uint16_t v) { return U8(off, v & 0xFF).U8(off + 1, v >> 8); }
    Bytes& I32(std::size_t off, uint32_t v) {
        return U8(off, v & 0xFF)
            .U8(off + 1, (v >> 8) & 0xFF)
            .U8(off + 2, (v >> 16) & 0xFF)
            .U8(off + 3, v >> 24);
    }
    // A length byte followed by the text bytes.
    Bytes& Str(std::size_t off, const std::string& text) {
        U8(off, static_cast<uint8_t>(text.size()));
        std::memcpy(data.data() + off + 1, text.data(), text.size());
        return *this;
    }
    std::string data;
};

// Filter 1: active, rejects and stops, forward chosen without an address, a
// reserved byte set; conditions "Subject matches viagra;casino" OR
// "((! size smaller than 1536 bytes))".
std::string Filter1() {
    // Each list record is 1108 bytes. Filter 1 names 00000.cf as its conditions file at offset
    // 723.
    return Bytes(1108)
        .U8(0, 1)
        .Str(1, "Block spam")
        .U8(70, 0xAB) // reserved: must survive every operation
        .U8(592, 1)
        .U8(593, 0)
        .Str(723, "00000.cf")
        .Str(852, ";")
        .data;
}
std::string Filter1Conditions() {
    // Condition records are 524 bytes, and both are joined into one file. The second holds 1536 at
    // offset 520, which the expected description shows as "1 kB".
    const std::string first =
        Bytes(524).U8(0, 1).U8(1, 0).U8(2, 2).U8(3, 8).Str(4, "viagra;casino").data;
    const std::string second = Bytes(524)
                                   .U8(0, 0)
                                   .U8(1, 2)
                                   .U8(510, 1)
                                   .U16(511, 2)
                                   .U16(513, 2)
                                   .U8(516, 1)
                                   .I32(520, 1536)
                                   .data;
    return first + second;
}
// Filter 2: inactive, goes on, copies, edits headers and answers in SMTP; a
// From test of 40 characters and "All messages".
std::string Filter2() {
    return Bytes(1108)
        .Str(1, "Audit copies")
        .U8(593, 1)
        .Str(72, "550 no")
        .Str(328, "00000.af")
        .Str(723, "00001.cf")
        .U8(1104, 1)
        .U8(1106, 1)
        .data;
}
std::string Filter2Conditions() {
    return Bytes(524).U8(1, 0).U8(2, 0).U8(3, 8).Str(4, std::string(40, 'a')).data +
           Bytes(524).U8(0, 1).U8(1, 3).data;
}
std::string Filter2Actions() {
    // The action data file is 1994 bytes.
    return Bytes(1994)
        .U8(836, 1)
        .Str(837, "00000.hf")
        .U8(1222, 1)
        .Str(1223, "audit@example.test")
        .data;
}

class ContentFilterStoreTest : public ::testing::Test {
protected:
    // The configuration directory must exist before any fixture is written into it.
    void SetUp() override { std::filesystem::create_directories(config_); }
    void WriteFixture() {
        scratch_.Write("config/content.dat", Filter1() + Filter2());
        scratch_.Write("config/00000.cf", Filter1Conditions());
        scratch_.Write("config/00001.cf", Filter2Conditions());
        scratch_.Write("config/00000.af", Filter2Actions());
        scratch_.Write("config/00000.hf", "0X-Audit: yes\r\n1X-Spam\r\n");
    }
    std::string List() { return ReadAll(config_ + "content.dat"); }

    ScratchDir scratch_;
    // This needs scratch_ already built, so scratch_ must stay declared before config_.
    std::string config_ = scratch_.Path() + "config/";
    LocalConfigFiles files_{kestrova::LocalWriteContext({})};
};

TEST_F(ContentFilterStoreTest, ByteFixturesRenderToTheirExactDescription) {
    ContentFilterStore store(files_, config_);
    WriteFixture();
    auto list = store.LoadList();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].Title(), "Block spam");
    EXPECT_TRUE((*list)[0].Active());
    EXPECT_FALSE((*list)[1].Active());

    // ReadEntry gives the list record, and OpenFilter loads its condition and action files.
    // Passing false to Describe keeps the action lines.
    auto first = store.ReadEntry(0);
    ASSERT_TRUE(first);
    auto data = store.OpenFilter(*first);
    ASSERT_TRUE(data) << data.message();
    const ContentDescription one = Describe(*first, data->actions, data->conditions, false);
    std::vector<std::string> lines;
    for (const ContentLine& line : one.lines)
        lines.push_back(PlainLine(line));
    // Later actions are indented by four spaces and start with "and". A forward with no address
    // shows the placeholder "[email address]".
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Where Subject: message header matches [viagra;casino]",
                         "    [or] ((! Where Message is [1 kB]))",
                         "[Reject] message",
                         "    and Stop content filter processing",
                         "    and Forward to [email address]",
                     }));
    // Spans are positions in the text: the "or" link and the value link.
    ASSERT_EQ(one.lines[1].links.size(), 2u);
    // Link spans index the unbracketed text. Start 4, just past the four-space indent, with length
    // 2 covers "or", and PlainLine adds the brackets.
    EXPECT_EQ(one.lines[1].links[0], (ContentLink{4, 2}));
    EXPECT_EQ(one.lines[1].text.substr(one.lines[1].links[1].start, one.lines[1].links[1].length),
              "1 kB");
    EXPECT_EQ(one.conditionRows, (std::vector<int>{2, 20}));
    // actionLine maps each action kind to its line in the description, and -1 marks an action the
    // filter does not use.
    EXPECT_EQ(one.actionLine[ActionRejectAcceptDelete], 2);
    EXPECT_EQ(one.actionLine[ActionStop], 3);
    EXPECT_EQ(one.actionLine[ActionForward], 4);
    EXPECT_EQ(one.actionLine[ActionCopy], -1);

    auto second = store.ReadEntry(1);
    ASSERT_TRUE(second);
    auto secondData = store.OpenFilter(*second);
    ASSERT_TRUE(secondData) << secondData.message();
    EXPECT_EQ(secondData->headerText, "0X-Audit: yes\r\n1X-Spam\r\n");
    lines.clear();
    for (const ContentLine& line :
         Describe(*second, secondData->actions, secondData->conditions, false).lines)
        lines.push_back(PlainLine(line));
    // The 40-character From value is shown as its first 32 characters followed by " ...".
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Where From: message header matches [" + std::string(32, 'a') + " ...]",
                         "    [and] All messages",
                         "Copy to [audit@example.test]",
                         "    and Edit message [header]",
                         "    and Respond with SMTP message [550 no]",
                     }));
    // Conditions-only mode shows the conditions alone.
    EXPECT_EQ(Describe(*second, secondData->actions, secondData->conditions, true).lines.size(),
              2u);
}

TEST_F(ContentFilterStoreTest, ValuesAreShortenedAtCharacterBoundaries) {
    // The 31 x's put the first 0xE9 at byte 32, so the cut runs through both 0xE9 bytes and the
    // next ASCII byte 'y'.
    const std::string high = std::string(31, 'x') + "\xE9\xE9" + "yz";
    const struct {
        std::string value;
        std::string shown;
    } cases[] = {
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(40, 'b'), std::string(32, 'b') + " ..."},
        // The 32nd byte is not ASCII: further bytes up to the first ASCII one.
        {high, std::string(31, 'x') + "\xE9\xE9" + "y ..."},
        // ... or to the end of the value.
        {std::string(31, 'x') + "\xE9\xE9\xE9", std::string(31, 'x') + "\xE9\xE9\xE9 ..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShortenValue(c.value), c.shown);
}

TEST_F(ContentFilterStoreTest, AValueThatLooksLikeALinkIsShownAsItIs) {
    TContentFilterRecord record;
    // The expected text shows this condition as a Subject header "matches" test.
    TContentCondition condition = NewCondition(2, true);
    condition.SetContain("<a>x</a>%s");
    // Markup-like text and %s in a value reach the line verbatim, and its one link runs from the
    // value's start to the end of the line.
    const ContentDescription d = Describe(record, {}, {condition}, true);
    ASSERT_EQ(d.lines.size(), 1u);
    EXPECT_EQ(d.lines[0].text, "Where Subject: message header matches <a>x</a>%s");
    ASSERT_EQ(d.lines[0].links.size(), 1u);
    EXPECT_EQ(d.lines[0].text.substr(d.lines[0].links[0].start), "<a>x</a>%s");
}

TEST_F(ContentFilterStoreTest, ListOperationsLeaveTheExpectedBytes) {
    ContentFilterStore store(files_, config_);
    WriteFixture();
    const std::string one = Filter1();
    const std::string two = Filter2();
    TContentFilterRecord added = TContentFilterRecord::NewFilter();
    added.SetTitle("New");
    // The new filter's raw 1108 bytes serve as the expected bytes of the third record.
    const std::string three(reinterpret_cast<const char*>(added.Raw().Data()), 1108);

    // Insert(1) puts the new record between the two. Move(2, -1) moves it up one place, and
    // SetActive changes only byte 0 of filter 2.
    ASSERT_TRUE(store.Insert(1, added));
    EXPECT_EQ(List(), one + three + two);
    ASSERT_TRUE(store.Move(2, -1));
    EXPECT_EQ(List(), one + two + three);
    ASSERT_TRUE(store.SetActive(1, true));
    std::string twoActive = two;
    twoActive[0] = 1;
    EXPECT_EQ(List(), one + twoActive + three);
    ASSERT_TRUE(store.WriteEntry(3, added)); // the count appends
    EXPECT_EQ(List(), one + twoActive + three + three);
    // With four entries, moving the last one down and writing at index 5 both fail.
    EXPECT_FALSE(store.Move(3, 1));
    EXPECT_FALSE(store.WriteEntry(5, added));

    // A write addressed by position refuses when the position holds another
    // record than the caller loaded.
    TContentFilterRecord stale = added;
    stale.SetTitle("what I loaded");
    // The stale record differs from what is stored at position 0, so the write is refused and the
    // list stays byte for byte the same.
    const Status refused = store.WriteEntry(0, added, &stale);
    EXPECT_EQ(refused.message(), StaleFilterMessage);
    EXPECT_EQ(List(), one + twoActive + three + three);

    // Deleting filter 2 removes its files, header edits included.
    ASSERT_TRUE(store.Delete(1));
    // Only filter 1's 00000.cf survives deleting filter 2.
    EXPECT_EQ(List(), one + three + three);
    EXPECT_FALSE(FileExists(config_ + "00001.cf"));
    EXPECT_FALSE(FileExists(config_ + "00000.af"));
    EXPECT_FALSE(FileExists(config_ + "00000.hf"));
    EXPECT_TRUE(FileExists(config_ + "00000.cf"));
    // Deleting from the highest index down keeps each remaining index valid. Removing the last
    // entry removes filter 1's conditions file and content.dat itself.
    ASSERT_TRUE(store.Delete(2));
    ASSERT_TRUE(store.Delete(1));
    ASSERT_TRUE(store.Delete(0));
    EXPECT_FALSE(FileExists(config_ + "00000.cf"));
    // The list exists only while it has an entry; no moved copy is left.
    EXPECT_FALSE(PathExists(config_ + "content.dat"));
    EXPECT_FALSE(PathExists(config_ + "contentx.dat"));
}

TEST_F(ContentFilterStoreTest, FilesOutsideTheConfigurationDirectoryAreNeverTouched) {
    ContentFilterStore store(files_, config_);
    const std::string outside = scratch_.Write("outside.cf", "precious");
    // Each spelling leads outside config_. The record carrying the name is still stored, but
    // WriteConditions and OpenFilter refuse it. Delete succeeds with exactly one note about the
    // outside path, and the outside file keeps its contents.
    for (const std::string& name :
         {std::string("..\\outside.cf"), std::string("..") + "/outside.cf", outside,
          std::string("C:\\outside.cf"), std::string("\\\\server\\share\\outside.cf"),
          std::string("sub\\..\\..\\outside.cf")}) {
        SCOPED_TRACE(name);
        TContentFilterRecord record = TContentFilterRecord::NewFilter();
        record.SetConditionsFile(name);
        ASSERT_TRUE(store.WriteEntry(0, record));
        EXPECT_FALSE(store.WriteConditions(name, {}));
        EXPECT_FALSE(store.OpenFilter(record));
        ASSERT_TRUE(store.Delete(0));
        ASSERT_EQ(store.Notes().size(), 1u);
        EXPECT_NE(store.Notes()[0].find("outside the configuration directory"), std::string::npos);
        EXPECT_EQ(ReadAll(outside), "precious");
    }
    // A name below the configuration directory, also spelled absolute, is used.
    EXPECT_TRUE(store.Resolve("sub\\00000.cf"));
    EXPECT_TRUE(store.Resolve(config_ + "00000.cf"));
}

TEST_F(ContentFilterStoreTest, AListLeftAsContentxDatIsRecovered) {
    ContentFilterStore store(files_, config_);
    // Only contentx.dat exists, and LoadList reads it. The next write leaves both records in
    // content.dat and no contentx.dat.
    scratch_.Write("config/contentx.dat", Filter1() + Filter2());
    auto list = store.LoadList();
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 2u);
    ASSERT_TRUE(store.SetActive(1, true));
    EXPECT_EQ(List().size(), 2u * 1108u);
    EXPECT_FALSE(PathExists(config_ + "contentx.dat"));
}

TEST_F(ContentFilterStoreTest, NewFilterSavedUntouchedHasAnEmptyConditionsFileOnly) {
    ContentFilterStore store(files_, config_);
    // 00000.cf is already taken, so OpenFilter gives the new record the next free name, 00001.cf,
    // and stores it in the record.
    scratch_.Write("config/00000.cf", "taken");
    TContentFilterRecord record = TContentFilterRecord::NewFilter();
    auto data = store.OpenFilter(record);
    ASSERT_TRUE(data);
    EXPECT_EQ(record.ConditionsFile(), "00001.cf");
    // Saving an untouched new filter writes an empty conditions file and no action data file. Its
    // description shows only the default Reject and Stop actions.
    ASSERT_TRUE(store.SaveFilterFiles(record, *data));
    ASSERT_TRUE(store.WriteEntry(0, record));
    EXPECT_TRUE(FileExists(config_ + "00001.cf"));
    EXPECT_EQ(ReadAll(config_ + "00001.cf"), "");
    EXPECT_TRUE(record.ActionDataFile().empty());
    std::vector<std::string> lines;
    for (const ContentLine& line : Describe(record, data->actions, data->conditions, false).lines)
        lines.push_back(PlainLine(line));
    EXPECT_EQ(lines, (std::vector<std::string>{"[Reject] message",
                                               "    and Stop content filter processing"}));

    // Choosing an action of the action data file writes the block and the
    // header edits to new files when the rule is saved.
    record.SetHasActionData(true);
    ContentFilterData& edited = *data;
    edited.actions.SetHeader(true);
    edited.headerText = "0X-Filtered: yes\r\n";
    ASSERT_TRUE(store.SaveFilterFiles(record, edited));
    EXPECT_EQ(record.ActionDataFile(), "00000.af");
    EXPECT_EQ(edited.actions.HeaderFile(), "00000.hf");
    EXPECT_EQ(ReadAll(config_ + "00000.hf"), "0X-Filtered: yes\r\n");
    EXPECT_EQ(ReadAll(config_ + "00000.af").size(), 1994u);
}

} // namespace
} // namespace kestrova::policy
