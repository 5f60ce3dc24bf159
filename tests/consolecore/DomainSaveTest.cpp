// The domain editor's save without a window: a new domain and a rename reach
// the table and the domain's folder on disk; a store step that fails takes
// back what was stored; the checks stop the save before anything is written.

#include "consolecore/DomainSave.h"

#include "SessionFixture.h"
#include "store/domains/DomainOperations.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>

namespace kestrova {
namespace {

namespace fs = std::filesystem;

class DomainSaveTest : public test::SessionFixture {
protected:
    void SetUp() override {
        Open({"first.test"});
        save = std::make_unique<DomainSave>(*installation, *session, notifier, *store,
                                            [this] { ++failures; });
    }
    // The host path of a domain's folder.
    std::string Folder(const std::string& name) const { return dir.Path() + "config/" + name; }
    DomainSave::Editor NewDomain() const {
        return DomainSave::Editor{installation->Domains().Count(), true, "", ""};
    }

    std::unique_ptr<DomainSave> save;
    int failures = 0;
};

TEST_F(DomainSaveTest, NewDomainAndRenameReachTheTableAndTheFolder) {
    TDomainConfig record = DefaultDomainConfig();
    record.SetDescription("Second");
    DomainSave::Editor editor = NewDomain();
    editor.newBindings = "10.0.0.2";
    int storing = 0;
    ASSERT_EQ(save->Save(editor, "second.test", record, [&] { ++storing; }),
              DomainSave::Outcome::Saved);
    EXPECT_EQ(storing, 1);
    EXPECT_FALSE(editor.newDomain);
    EXPECT_EQ(editor.currentDomain, 1);
    EXPECT_EQ(editor.oldBindings, "10.0.0.2");
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"first.test", "second.test"}));
    TDomainConfig onDisk = DefaultDomainConfig();
    EXPECT_EQ(ReadDomainConfig(*installation, "second.test", onDisk), DomainConfigRead::Read);
    EXPECT_EQ(onDisk.Description(), "Second");
    EXPECT_EQ(GetDomainBindings(*installation, 1), "10.0.0.2");

    // A rename asks first; unanswered (or "No") it stores nothing.
    EXPECT_EQ(save->Save(editor, "renamed.test", record), DomainSave::Outcome::Refused);
    EXPECT_EQ(notifier.Count(DomainSave::RenameQuestion("second.test", "renamed.test")), 1u);
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"first.test", "second.test"}));
    EXPECT_TRUE(fs::exists(Folder("second.test")));
    notifier.QueueAnswer(Answer::Yes);
    ASSERT_EQ(save->Save(editor, "renamed.test", record), DomainSave::Outcome::Saved);
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"first.test", "renamed.test"}));
    EXPECT_TRUE(fs::exists(Folder("renamed.test")));
    EXPECT_FALSE(fs::exists(Folder("second.test")));
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(notifier.Notices().size(), 2u);
    EXPECT_NE(notifier.Notices().back().detail.find("config/second.test to config/renamed.test"),
              std::string::npos);
}

TEST_F(DomainSaveTest, AFailedStoreStepTakesTheNewDomainBack) {
    // A file where the domain's folder must go: writing its settings fails.
    const fs::path folder = Folder("blocked.test");
    fs::create_directories(folder.parent_path());
    std::ofstream(folder.string()) << "in the way";
    DomainSave::Editor editor = NewDomain();
    int storing = 0;
    EXPECT_EQ(save->Save(editor, "blocked.test", DefaultDomainConfig(), [&] { ++storing; }),
              DomainSave::Outcome::Failed);
    EXPECT_EQ(storing, 1);
    EXPECT_EQ(failures, 1);
    EXPECT_TRUE(editor.newDomain);
    EXPECT_EQ(editor.currentDomain, 1);
    EXPECT_EQ(installation->Domains().Count(), 1);
    EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"first.test"}));
}

TEST_F(DomainSaveTest, ChecksStopTheSaveBeforeAnythingIsStored) {
    // No name, a name the table holds, a name that would leave the folder.
    for (const char* name : {"", "FIRST.test", "../up"}) {
        SCOPED_TRACE(name);
        notifier.Clear();
        DomainSave::Editor editor = NewDomain();
        int storing = 0;
        EXPECT_EQ(save->Save(editor, name, DefaultDomainConfig(), [&] { ++storing; }),
                  DomainSave::Outcome::Refused);
        EXPECT_EQ(storing, 0);
        EXPECT_EQ(editor.currentDomain, 1);
        EXPECT_TRUE(editor.newDomain);
        EXPECT_EQ(notifier.Notices().size(), 1u);
        EXPECT_EQ(TableOnDisk(), (std::vector<std::string>{"first.test"}));
    }
    EXPECT_EQ(failures, 0);
}

} // namespace
} // namespace kestrova
