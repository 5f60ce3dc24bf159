#include "TestSupport.h"
#include "store/install/Installation.h"
#include "store/settings/IpPatterns.h"
#include "support/PathForm.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kestrova {
namespace {

TEST(IpPatternTest, RecognisesPatterns) {
    struct Case {
        const char* text;
        bool isPattern;
    };
    const Case cases[] = {
        {"192.168.*.*", true},
        {"172.16-31.*.*", true},
        {"10.0.0.0/8", true},
        {"127.0.0.1", true},
        {"*.*.*.*", true},
        {"10.*.*", true},    // six characters: long enough
        {"123456", true},    // only the characters are checked, not the form
        {"1.*.*", false},    // five characters: a name
        {"1.2.3", false},    // five characters
        {"", false},         //
        {"-1.2.3.4", false}, // must start with a digit or "*"
        {"1.2.3.4-", false}, // must end with a digit or "*"
        {"1.2.3.4/", false}, //
        {".1.2.3.4", false}, //
        {"1.2.3.a4", false}, // a letter
        {"1.2. 3.4", false}, // a space
        {"example.com", false},
        {"10.0.0.0;8", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsIPPattern(c.text), c.isPattern) << '"' << c.text << '"';
}

TEST(IpPatternTest, MatchesAddresses) {
    struct Case {
        const char* address;
        const char* pattern;
        bool matches;
    };
    const Case cases[] = {
        // Ranges and wildcards.
        {"172.20.1.5", "172.16-31.*.*", true},
        {"172.32.1.5", "172.16-31.*.*", false},
        {"172.15.255.255", "172.16-31.*.*", false},
        {"172.16.0.0", "172.16-31.*.*", true}, // both bounds are inside
        {"172.31.9.9", "172.16-31.*.*", true},
        {"192.168.5.7", "192.168.*.*", true},
        {"192.169.5.7", "192.168.*.*", false},
        {"1.2.3.4", "*.*.*.*", true},
        {"10.20.30.40", "10.20.30-40.*", true},
        {"192.0168.1.1", "192.168.*.*", false}, // plain parts compare as text
        {"10.5.1.1", "10.9-1.*.*", false},      // a reversed range holds nothing
        {"10.9.1.1", "10.9-1.*.*", false},
        {"10.1.1.1", "10.9-1.*.*", false},
        {"10.5.1.1", "10.0-99999999999999999999999.*.*", true}, // a long bound saturates
        {"10.18446744073709551617.1.1", "10.0-1.*.*", false},   // 2^64+1 must not wrap to 1
        {"10.4294967297.1.1", "10.0-1.*.*", false},             // nor 2^32+1
        {"10.x.1.1", "10.0-5.*.*", true},                       // not a number: counts as 0
        {"10.x.1.1", "10.1-5.*.*", false},                      //
        {"10.0.1.1", "10.-5.*.*", true},                        // a missing bound counts as 0
        {"10.5.1.1", "10.5-.*.*", false},                       // 0 as upper bound
        {"10.5.1.1", "10.1-2-9.*.*", false},                    // "2-9" is not a number
        // Addresses and patterns that are not four parts.
        {"10.1.2.3.4", "10.*.*.*", false},
        {"10.1.2", "10.*.*.*", false},
        {"", "*.*.*.*", false},
        {"...", "*.*.*.*", false},
        {"10..2.3", "10.*.*.*", false},
        {"10.1.2.3", "10.*.*.*.*", false},
        {"10.1.2.3", "10.*.*", false},
        {"10.*.*", "10.*.*", true}, // equal text
        // Network prefixes.
        {"10.1.2.3", "10.0.0.0/8", true},
        {"10.1.2.3", "10.0.0.0/16", false},
        {"10.0.255.255", "10.0.0.0/16", true},
        {"9.255.255.255", "10.0.0.0/8", false},
        {"11.0.0.0", "10.0.0.0/8", false},
        {"192.168.1.7", "192.168.1.7/32", true},
        {"192.168.1.8", "192.168.1.7/32", false},
        {"127.255.255.255", "0.0.0.0/1", true},
        {"128.0.0.0", "0.0.0.0/1", false},
        {"255.255.255.255", "255.255.255.255/1", true}, // the top end must not wrap
        {"0.0.0.1", "255.255.255.255/1", false},
        {"192.168.1.3", "192.168.1.10/24", true}, // the network that holds the base
        {"192.168.2.5", "192.168.1.10/24", false},
        // Other prefix lengths: the address must equal the base.
        {"10.0.0.0", "10.0.0.0/0", true},
        {"10.0.0.1", "10.0.0.0/0", false},
        {"10.0.0.1", "10.0.0.0/33", false},
        {"10.0.0.0", "10.0.0.0/33", true},
        {"10.0.0.1", "10.0.0.0/4294967304", false}, // 2^32+8 must not wrap to 8
        {"10.0.0.1", "10.0.0.0/18446744073709551624", false},
        {"10.0.0.1", "10.0.0.0/99999999999999999999999999999", false},
        {"10.0.0.1", "10.0.0.0/-8", false},
        {"10.0.0.1", "10.0.0.0/8/8", false},
        {"10.0.0.1", "10.0.0.0/", false},
        // Texts that are not dotted IPv4 against a prefix.
        {"localhost", "10.0.0.0/8", false},
        {"10.1.2.3.4", "10.0.0.0/8", false},
        {"10.1.2", "10.0.0.0/8", false},
        {"10.256.0.0", "10.0.0.0/8", false},
        {"10.1.2.3", "10.*.0.0/8", false},
        {"10.1.2.3", "1000.0.0.0/8", false},
        {"10.0.0.0/8", "10.0.0.0/8", true}, // equal text
        // Plain addresses and names.
        {"127.0.0.1", "127.0.0.1", true},
        {"127.0.0.2", "127.0.0.1", false},
        {"mail.example.com", "mail.example.com", true},
        {"", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesIPPattern(c.address, c.pattern), c.matches)
            << '"' << c.address << "\" against \"" << c.pattern << '"';
    }
}

TEST(IpPatternTest, RewritesTheAddress) {
    // Matching parts are rewritten into the pattern's; a range that misses
    // leaves its part empty.
    EXPECT_EQ(ApplyIPPattern("172.20.1.5", "172.16-31.*.*"), "172.16-31.*.*");
    EXPECT_EQ(ApplyIPPattern("172.32.1.5", "172.16-31.*.*"), "172..*.*");
    EXPECT_EQ(ApplyIPPattern("192.169.5.7", "192.168.*.*"), "192.169.*.*");
    // A prefix match returns the whole pattern, so callers can compare with it.
    EXPECT_EQ(ApplyIPPattern("10.1.2.3", "10.0.0.0/8"), "10.0.0.0/8");
    EXPECT_EQ(ApplyIPPattern("10.1.2.3", "10.0.0.0/16"), "10.1.2.3");
    EXPECT_EQ(ApplyIPPattern("10.1.2.3", "127.0.0.1"), "10.1.2.3");
}

AddressListContext Shielding(const std::string& shieldFile,
                             std::vector<std::string> served = {"example.com"}) {
    AddressListContext context;
    context.domainIpShielding = true;
    context.isLocalDomain = [served = std::move(served)](std::string_view domain) {
        for (const std::string& name : served) {
            if (name == domain)
                return true;
        }
        return false;
    };
    context.domainShieldFile = shieldFile;
    return context;
}

TEST(AddressListTest, MatchesPatternItems) {
    const AddressListContext none;
    const std::string relay = "127.0.0.1;192.168.*.*;10.*.*.*;172.16-31.*.*";
    EXPECT_TRUE(MatchesAddressList("172.20.1.5", relay, none));
    EXPECT_TRUE(MatchesAddressList("127.0.0.1", relay, none));
    EXPECT_FALSE(MatchesAddressList("8.8.8.8", relay, none));
    EXPECT_FALSE(MatchesAddressList("172.32.1.5", relay, none));

    EXPECT_TRUE(MatchesAddressList("192.168.1.7", "  127.0.0.1 ;\t192.168.*.*  ", none));
    EXPECT_FALSE(MatchesAddressList("192.169.1.7", "  127.0.0.1 ;\t192.168.*.*  ", none));
    EXPECT_TRUE(MatchesAddressList("10.1.2.3", "8.8.8.8; 10.0.0.0/8;", none));
    EXPECT_FALSE(MatchesAddressList("10.1.2.3", "8.8.8.8; 10.0.0.0/16;", none));
}

TEST(AddressListTest, EmptyListMatchesNothing) {
    const AddressListContext context = Shielding("");
    for (const char* list : {"", "   ", ";", " ; ;; ", "\r\n"}) {
        EXPECT_FALSE(MatchesAddressList("127.0.0.1", list, context)) << '"' << list << '"';
        EXPECT_FALSE(MatchesAddressList("", list, context)) << '"' << list << '"';
    }
}

TEST(AddressListTest, NamesNeedShieldingAndAServedDomain) {
    test::ScratchDir dir;
    const std::string missing = dir.File("config/domainshield.dat"); // never written

    AddressListContext context = Shielding(missing);
    // Shielding on, no domainshield.dat: any address matches a served name.
    EXPECT_TRUE(MatchesAddressList("8.8.8.8", "10.*.*.*;example.com", context));
    EXPECT_TRUE(MatchesAddressList("anything", "example.com", context));
    EXPECT_TRUE(MatchesAddressList("8.8.8.8", "postmaster@example.com", context));
    EXPECT_TRUE(MatchesAddressList("8.8.8.8", "postmaster@ example.com ", context));
    EXPECT_FALSE(MatchesAddressList("8.8.8.8", "example.org", context));
    EXPECT_FALSE(MatchesAddressList("8.8.8.8", "postmaster@", context));
    EXPECT_FALSE(MatchesAddressList("8.8.8.8", "example.org@example.com.evil", context));
    EXPECT_TRUE(
        MatchesAddressList("8.8.8.8", "a@b@example.com", Shielding(missing, {"b@example.com"})));

    AddressListContext off = context;
    off.domainIpShielding = false;
    EXPECT_FALSE(MatchesAddressList("8.8.8.8", "example.com", off));
    EXPECT_FALSE(MatchesAddressList("8.8.8.8", "postmaster@example.com", off));

    AddressListContext noDomains = context;
    noDomains.isLocalDomain = nullptr;
    EXPECT_FALSE(MatchesAddressList("8.8.8.8", "example.com", noDomains));

    // Five characters or fewer is a name, even when it looks like a pattern.
    EXPECT_FALSE(MatchesAddressList("1.5.5.5", "1.*.*", context));
    EXPECT_TRUE(MatchesAddressList("8.8.8.8", "1.*.*", Shielding(missing, {"1.*.*"})));
    // A pattern item never falls back to being a name.
    EXPECT_FALSE(MatchesAddressList("8.8.8.8", "10.*.*.*", Shielding(missing, {"10.*.*.*"})));
}

TEST(AddressListTest, IsLocalDomainSeesTheDomainPart) {
    std::vector<std::string> asked;
    AddressListContext context;
    context.domainIpShielding = true;
    context.isLocalDomain = [&asked](std::string_view domain) {
        asked.emplace_back(domain);
        return false;
    };
    EXPECT_FALSE(
        MatchesAddressList("1.2.3.4", " 10.*.*.* ; info@Example.COM ; other.org ;", context));
    EXPECT_EQ(asked, (std::vector<std::string>{"Example.COM", "other.org"}));
}

class DomainShieldTest : public ::testing::Test {
protected:
    std::string WriteShield(const std::string& bytes) {
        return dir_.Write("config/domainshield.dat", bytes);
    }
    test::ScratchDir dir_;
};

TEST_F(DomainShieldTest, ListsAllowedAddressesPerDomain) {
    const std::string file = WriteShield("# allowed senders per domain\r\n"
                                         "\r\n"
                                         "EXAMPLE.com = 10.*.*.* ; 192.168.1.0/24 # office\r\n"
                                         "example.com=8.8.8.8\r\n"
                                         "example.org=172.16-31.*.*\n"
                                         "// example.net=1.1.1.1\n"
                                         "/* old */ closed.org=\n"
                                         "no equals sign here\n"
                                         "last.org=1.2.3.4");
    struct Case {
        const char* domain;
        const char* address;
        bool allowed;
    };
    const Case cases[] = {
        {"example.com", "10.9.8.7", true},
        {"example.com", "192.168.1.200", true},
        {"Example.Com", "192.168.1.200", true}, // domain without regard to case
        {"example.com", "192.168.2.1", false},
        {"example.com", "8.8.8.8", false}, // only the first line for a domain counts
        {"example.org", "172.20.0.1", true},
        {"example.org", "172.32.0.1", false},
        {"example.net", "9.9.9.9", true},  // commented out: not listed
        {"closed.org", "10.0.0.1", false}, // listed with no patterns
        {"last.org", "1.2.3.4", true},     // last line without a line break
        {"last.org", "1.2.3.5", false},
        {"unlisted.org", "9.9.9.9", true},
        {"no equals sign here", "9.9.9.9", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DomainShieldAllows(c.domain, c.address, file), c.allowed)
            << c.domain << " from " << c.address;
    }
    // The same file given in stored form.
    EXPECT_FALSE(DomainShieldAllows("example.com", "8.8.8.8", ToStoredPath(file)));
}

TEST_F(DomainShieldTest, MissingOrUnreadableFileAllows) {
    EXPECT_TRUE(DomainShieldAllows("example.com", "8.8.8.8", ""));
    EXPECT_TRUE(DomainShieldAllows("example.com", "8.8.8.8", dir_.File("config/none.dat")));
    EXPECT_TRUE(DomainShieldAllows("example.com", "8.8.8.8", dir_.Path())); // a directory
}

TEST_F(DomainShieldTest, GuardsServedNamesInLists) {
    const std::string file = WriteShield("example.com=10.0.0.0/8\r\n");
    const AddressListContext context = Shielding(file, {"example.com", "example.org"});
    EXPECT_TRUE(MatchesAddressList("10.1.2.3", "127.0.0.1;example.com", context));
    EXPECT_FALSE(MatchesAddressList("11.1.2.3", "127.0.0.1;example.com", context));
    EXPECT_FALSE(MatchesAddressList("11.1.2.3", "abuse@example.com", context));
    EXPECT_TRUE(MatchesAddressList("11.1.2.3", "example.com;example.org", context));
    EXPECT_TRUE(MatchesAddressList("127.0.0.1", "127.0.0.1;example.com", context));
}

// A filler item of `length` characters, ";" included, that matches nothing.
std::string Filler(std::size_t length) {
    return std::string(length - 1, 'x') + ";";
}

TEST(AddressListTest, ReadsOnlyTheFirst255Characters) {
    const AddressListContext none;
    // "10.0.0.0/16" is 11 characters. Ending at character 255: considered.
    const std::string whole = Filler(244) + "10.0.0.0/16";
    ASSERT_EQ(whole.size(), 255u);
    EXPECT_TRUE(MatchesAddressList("10.0.9.9", whole, none));
    EXPECT_TRUE(MatchesAddressList("10.0.9.9", whole + ";8.8.8.8", none));
    EXPECT_TRUE(MatchesAddressList("10.0.9.9", whole + "   ;8.8.8.8", none));
    EXPECT_TRUE(MatchesAddressList("10.0.9.9", "   " + whole + "   ", none)); // trimmed first

    // Cut after "10.0.0.0/1": the shortened item would admit half the
    // address space; the cut item is ignored instead.
    const std::string cut = Filler(245) + "10.0.0.0/16";
    EXPECT_FALSE(MatchesAddressList("10.0.9.9", cut, none));
    EXPECT_FALSE(MatchesAddressList("100.1.1.1", cut, none));
    EXPECT_FALSE(MatchesAddressList("10.0.9.9", cut + ";10.0.9.9", none));
    EXPECT_TRUE(MatchesAddressList("10.0.9.9", "10.0.9.9;" + cut, none));

    // Items after the first 255 characters are not read.
    EXPECT_FALSE(MatchesAddressList("127.0.0.1", Filler(255) + "127.0.0.1", none));
    EXPECT_FALSE(MatchesAddressList("127.0.0.1", Filler(300) + "127.0.0.1", none));
    EXPECT_FALSE(MatchesAddressList("127.0.0.1", std::string(100000, 'x') + ";127.0.0.1", none));
    EXPECT_TRUE(MatchesAddressList("127.0.0.1", Filler(245) + "127.0.0.1", none));

    // A served name cut by the limit is not read as a shorter name.
    const AddressListContext served = Shielding("", {"example.co"});
    EXPECT_TRUE(MatchesAddressList("1.1.1.1", Filler(245) + "example.co", served));
    EXPECT_FALSE(MatchesAddressList("1.1.1.1", Filler(245) + "example.com", served));
}

TEST(AddressListTest, ContextOfAnInstallation) {
    test::ScratchDir dir;
    dir.Write("config/domainshield.dat", "example.com=10.1.*.*\r\n");
    Installation inst(dir.Path());
    inst.Hooks().isLocalDomain = [](const Installation&, std::string_view d) {
        return d == "example.com";
    };
    EXPECT_FALSE(MatchesAddressList("10.1.2.3", "example.com", MakeAddressListContext(inst)))
        << "shielding is off in a new installation";
    inst.Settings().SetU8(SettingsOffset::DomainIPShielding, 1);
    const AddressListContext context = MakeAddressListContext(inst);
    EXPECT_TRUE(MatchesAddressList("10.1.2.3", "example.com", context));
    EXPECT_FALSE(MatchesAddressList("10.2.2.3", "example.com", context));
    EXPECT_FALSE(MatchesAddressList("10.1.2.3", "other.com", context));
}

} // namespace
} // namespace kestrova
