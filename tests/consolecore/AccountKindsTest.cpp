// The account kinds written once: the record's kind table (kind byte, list
// server flag, own file, new-account defaults) and the console's (page,
// category, tree image), walked kind by kind.

#include "store/accounts/AccountKinds.h"

#include "consolecore/AccountEditorKinds.h"
#include "store/accounts/AccountEditorRules.h"
#include "store/accounts/AccountRecord.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace kestrova {
namespace {

// Whether byte `at` lies inside the field.
bool Inside(const AccountField& f, std::size_t at) {
    return at >= f.offset && at < f.offset + f.Width();
}

TEST(AccountKinds, EveryKindSetsItsBytesAndItsDefaultsAndNothingElse) {
    for (const AccountKindInfo& info : AccountKindTable()) {
        SCOPED_TRACE(std::string(info.name));
        EXPECT_EQ(AccountKindName(info.kind), info.name);
        EXPECT_EQ(FindAccountKind(info.kind), &info);

        TAccountRecord record;
        SetNewAccountDefaults(record, info.kind);
        EXPECT_EQ(record.KindOf(), info.kind);
        EXPECT_EQ(record.Kind(), info.code);
        EXPECT_EQ(FindAccountKind(info.code, record.MailingList().ListServerFlag()), &info);
        for (const AccountDefault& d : info.defaults)
            EXPECT_EQ(FieldNumber(record, d.field), d.value) << d.field.name;
        // Every byte a fresh record holds now belongs to the kind or a default.
        for (std::size_t at = 0; at < AccountRecordSize; ++at) {
            if (record.Data()[at] == 0)
                continue;
            bool explained = Inside(AccountFieldDef::Common::Kind, at) ||
                             (info.listServerFlag > 0 &&
                              Inside(AccountFieldDef::MailingList::ListServerFlag, at));
            for (const AccountDefault& d : info.defaults)
                explained = explained || Inside(d.field, at);
            EXPECT_TRUE(explained) << "byte " << at;
        }
        // The own file is a text field of the kind's own table.
        if (info.ownFile) {
            const AccountField* f = FindAccountField(info.kind, info.ownFile->name);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(f->offset, info.ownFile->offset);
            SetFieldText(record, *info.ownFile, "own.file");
            EXPECT_EQ(record.OwnFile(), "own.file");
        } else {
            EXPECT_EQ(record.OwnFile(), "");
        }
    }
    // A kind byte the program does not know stays unknown and keeps its byte.
    TAccountRecord odd;
    odd.SetKind(9);
    EXPECT_EQ(odd.KindOf(), AccountKind::Unknown);
    odd.SetKindOf(AccountKind::Unknown);
    EXPECT_EQ(odd.Kind(), 9);
    EXPECT_EQ(AccountKindName(AccountKind::Unknown), "Unknown");
    EXPECT_EQ(FindAccountKind(9, 0), nullptr);
}

TEST(AccountKinds, EveryRecordKindHasOnePageCategoryAndImage) {
    std::set<std::string_view> pageControls;
    std::set<int> images;
    for (const AccountEditorKind& k : AccountEditorKinds()) {
        SCOPED_TRACE(std::string(k.pageControl));
        EXPECT_TRUE(pageControls.insert(k.pageControl).second);
        EXPECT_TRUE(images.insert(k.treeImage).second);
        EXPECT_EQ(&AccountEditorKindOf(k.editorKind, k.listServerMode), &k);
        // The category's editor is the page's (List Servers share the mailing lists').
        EXPECT_EQ(CategoryEditorKind(k.category), k.editorKind);
        EXPECT_EQ(CategoryOfEditorKind(k.editorKind), k.category);
        if (!k.kind)
            continue;
        EXPECT_EQ(&AccountEditorKindOf(*k.kind), &k);
        TAccountRecord record;
        SetNewAccountDefaults(record, *k.kind);
        EXPECT_EQ(CategoryOfKind(record.Kind()), k.category);
        if (*k.kind != AccountKind::User) {
            EXPECT_EQ(AccountImage(record), k.treeImage);
        }
    }
    // Every record kind has its page.
    for (const AccountKindInfo& info : AccountKindTable())
        EXPECT_EQ(AccountEditorKindOf(info.kind).kind, info.kind) << info.name;
    // Users take the image of their type.
    TAccountRecord user;
    SetNewAccountDefaults(user, AccountKind::User);
    for (const auto& [type, image] :
         {std::pair{UserType::Standard, TreeImage::User},
          std::pair{UserType::SelfConfigurable, TreeImage::SelfConfigurable},
          std::pair{UserType::DomainAdministrator, TreeImage::DomainAdministrator},
          std::pair{UserType::Administrator, TreeImage::Administrator}}) {
        user.User().SetType(type);
        EXPECT_EQ(AccountImage(user), image);
    }
    // An unknown kind is listed with the users, a mailing list editor kind
    // without list server mode is the mailing list page.
    EXPECT_EQ(CategoryOfKind(9), Category::Users);
    EXPECT_EQ(AccountEditorKindOf(EditorKind::MailingList, false).page, EditorPage::MailingList);
    EXPECT_EQ(AccountEditorKindOf(EditorKind::User, true).page, EditorPage::User);
    EXPECT_EQ(AccountEditorKindOf(42, false).page, EditorPage::User);
}

} // namespace
} // namespace kestrova
