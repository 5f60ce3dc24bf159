// This machine's users as the import lists them: a fixture password file, the
// system's own database, and the names that mean this machine.

#include "platform/LocalUsers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kestrova::platform {
namespace {

// The fixture has eleven lines, but only ann, bob and dora are expected back. Root, daemon, svc,
// nobody (uid 65534), carl, broken (a non-numeric uid), short (too few fields) and the +nisuser
// line all drop out. Bob is kept although his shell field is empty, while svc and carl, with uids
// in the same range, are not.
TEST(LocalUsers, PasswordFileFixture) {
    test::ScratchDir dir;
    // The ann line ends in \r\n and the dora line has no final newline, and both must still be
    // read. Ann's full name is her comment field cut at its first comma: "Ann Other,Room 1,,"
    // gives "Ann Other".
    const std::string file =
        dir.Write("passwd", "root:x:0:0:root:/root:/bin/bash\n"
                            "daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\n"
                            "ann:x:1000:1000:Ann Other,Room 1,,:/home/ann:/bin/bash\r\n"
                            "svc:x:1001:1001:Service:/srv:/usr/sbin/nologin\n"
                            "bob:x:1002:1002::/home/bob:\n"
                            "nobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n"
                            "broken:x:notanumber:1:x:/:/bin/sh\n"
                            "short:x:1003\n"
                            "+nisuser::::::\n"
                            "carl:x:1004:1004:Carl:/home/carl:/bin/false\n"
                            "dora:x:2000:2000:Dora Explorer:/home/dora:/bin/zsh");
    const auto users = UsersFromPasswordFile(file);
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users[0].logonName, "ann");
    EXPECT_EQ(users[0].fullName, "Ann Other");
    EXPECT_EQ(users[0].uid, 1000u);
    EXPECT_EQ(users[1].logonName, "bob");
    EXPECT_EQ(users[1].fullName, "");
    EXPECT_EQ(users[2].logonName, "dora");
    EXPECT_EQ(users[2].fullName, "Dora Explorer");
    // A path that does not exist gives an empty list rather than an error.
    EXPECT_TRUE(UsersFromPasswordFile(dir.Path() + "missing").empty());
}

TEST(LocalUsers, TheSystemDatabaseAgreesWithItsFile) {
    // With the files back end (this machine's), getpwent and /etc/passwd list
    // the same people.
    const auto system = SystemUsers();
    const auto file = UsersFromPasswordFile("/etc/passwd");
    ASSERT_EQ(system.size(), file.size());
    // The lists are compared index by index, so both sources must give the same people in the same
    // order.
    for (std::size_t i = 0; i < system.size(); ++i) {
        EXPECT_EQ(system[i].logonName, file[i].logonName);
        EXPECT_EQ(system[i].fullName, file[i].fullName);
    }
}

TEST(LocalUsers, NamesOfThisMachine) {
    char host[256] = {};
    // Passing one byte less than the buffer keeps the zeroed last byte, so host stays terminated
    // even if the name is cut.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (const std::string& name :
         {std::string(), std::string("localhost"), std::string("\\\\") + host, std::string(host),
          std::string(" 127.0.0.1 ")})
        EXPECT_TRUE(NamesThisMachine(name)) << name;
    // Another host in backslash form, a domain name and a different address must not count as this
    // machine.
    for (const char* name : {"\\\\otherbox", "mail.example.test", "10.0.0.9"})
        EXPECT_FALSE(NamesThisMachine(name)) << name;
}

} // namespace
} // namespace kestrova::platform
