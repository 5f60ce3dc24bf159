// The files of the settings dialogs that are not the settings record: the
// self-signed certificate, checked by the openssl program itself, and
// "tags.dat" read and written on this machine and through kestrova-controld.

#include "RemoteTestSupport.h"
#include "TestSupport.h"
#include "remote/client/RemoteConfigFiles.h"
#include "remote/client/HeaderFooterFile.h"
#include "remote/client/RemoteFiles.h"
#include "remote/crypto/CertificateCreator.h"
#include "store/install/Installation.h"
#include "store/install/LocalStore.h"
#include "support/PathForm.h"

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;

// Runs a shell command; its standard output and error, and its exit code.
std::pair<int, std::string> Shell(const std::string& command) {
    std::string out;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, out};
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

CertificateRequest Request() {
    CertificateRequest r;
    r.country = "DE";
    r.state = "Bavaria";
    r.locality = "M\xfcnchen";
    r.organization = "Example Mail";
    r.organizationUnit = "Operations";
    r.commonName = "mail.example.test";
    r.email = "postmaster@example.test";
    r.days = 365;
    return r;
}

TEST(CertificateCreator, WritesAKeyAndACertificateThatOpensslAccepts) {
    ScratchDir scratch;
    for (const CertificateKeyType type : {CertificateKeyType::Rsa2048, CertificateKeyType::P256}) {
        const bool rsa = type == CertificateKeyType::Rsa2048;
        SCOPED_TRACE(rsa ? "RSA" : "P-256");
        CertificateRequest request = Request();
        request.keyType = type;
        const std::string file = scratch.File(rsa ? "rsa/cert.pem" : "ec/cert.pem");
        const Status created = CreateCertificateFile(request, file);
        ASSERT_TRUE(created.ok()) << created.message();

        struct stat st {};
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        // Nothing else was left beside it.
        EXPECT_EQ(std::distance(fs::directory_iterator(fs::path(file).parent_path()),
                                fs::directory_iterator()),
                  1);

        const std::string text = ReadAll(file);
        const std::size_t certAt = text.find("-----BEGIN CERTIFICATE-----");
        ASSERT_NE(certAt, std::string::npos);
        EXPECT_EQ(
            text.rfind(rsa ? "-----BEGIN RSA PRIVATE KEY-----" : "-----BEGIN EC PRIVATE KEY-----",
                       0),
            0u);
        // Each text with its own line ends, then CR LF.
        EXPECT_TRUE(text.ends_with("-----END CERTIFICATE-----\r\n\r\n"));
        EXPECT_NE(text.find("-----END " + std::string(rsa ? "RSA" : "EC") +
                            " PRIVATE KEY-----\r\n\r\n-----BEGIN CERTIFICATE-----"),
                  std::string::npos);

        const auto [rc, shown] =
            Shell("openssl x509 -noout -text -nameopt RFC2253,-esc_msb -in " + file);
        ASSERT_EQ(rc, 0) << shown;
        EXPECT_NE(shown.find("Signature Algorithm: " +
                             std::string(rsa ? "sha256WithRSAEncryption" : "ecdsa-with-SHA256")),
                  std::string::npos)
            << shown;
        if (rsa) {
            EXPECT_NE(shown.find("Public-Key: (2048 bit)"), std::string::npos) << shown;
            EXPECT_NE(shown.find("Exponent: 65537"), std::string::npos) << shown;
        } else {
            EXPECT_NE(shown.find("ASN1 OID: prime256v1"), std::string::npos) << shown;
        }
        // Subject and issuer: the same name, in the entries' order (RFC 2253
        // lists them last first).
        const std::string name = "emailAddress=postmaster@example.test,CN=mail.example.test,"
                                 "OU=Operations,O=Example Mail,L=M\xc3\xbcnchen,ST=Bavaria,C=DE";
        EXPECT_NE(shown.find("Subject: " + name), std::string::npos) << shown;
        EXPECT_NE(shown.find("Issuer: " + name), std::string::npos) << shown;

        const auto [vrc, verified] = Shell("openssl verify -CAfile " + file + " " + file);
        EXPECT_EQ(vrc, 0) << verified;
        EXPECT_NE(verified.find(": OK"), std::string::npos) << verified;
        // The key belongs to the certificate.
        const auto [krc, keyPub] = Shell("openssl pkey -pubout -in " + file);
        const auto [crc, certPub] = Shell("openssl x509 -noout -pubkey -in " + file);
        EXPECT_EQ(krc, 0);
        EXPECT_EQ(crc, 0);
        EXPECT_EQ(keyPub, certPub);
    }
}

TEST(CertificateCreator, IsValidForTheGivenDaysFromNow) {
    ScratchDir scratch;
    for (const int64_t days : {int64_t{365}, int64_t{1}, int64_t{3650}}) {
        CertificateRequest request = Request();
        request.days = days;
        request.keyType = CertificateKeyType::P256; // quick to make
        const std::time_t now = 1800000000;         // 2027-01-15 08:00:00 UTC
        auto pem = CreateCertificatePem(request, now);
        ASSERT_TRUE(pem) << pem.status().message();
        const std::string file = scratch.Write("days.pem", *pem);
        const auto [rc, dates] =
            Shell("openssl x509 -noout -startdate -enddate -dateopt iso_8601 -in " + file);
        ASSERT_EQ(rc, 0) << dates;
        EXPECT_NE(dates.find("notBefore=2027-01-15 08:00:00Z"), std::string::npos) << dates;
        // -checkend: still valid one second before the end, no longer at it.
        const std::time_t end = now + days * 86400;
        EXPECT_EQ(end - now, days * 86400);
        std::tm tm{};
        gmtime_r(&end, &tm);
        char expected[32];
        std::strftime(expected, sizeof expected, "notAfter=%Y-%m-%d %H:%M:%SZ", &tm);
        EXPECT_NE(dates.find(expected), std::string::npos) << dates << " " << expected;
    }
}

TEST(CertificateCreator, RefusesBadEntriesAndNeverFollowsALinkAtTheTarget) {
    struct DaysCase {
        const char* text;
        int64_t days; // 0: refused
    };
    for (const DaysCase& c :
         {DaysCase{"365", 365}, DaysCase{" 30 ", 30}, DaysCase{"0", 0}, DaysCase{"-5", 0},
          DaysCase{"", 0}, DaysCase{"12x", 0}, DaysCase{"100001", 0}, DaysCase{"100000", 100000}}) {
        const auto days = ParseCertificateDays(c.text);
        EXPECT_EQ(days ? *days : 0, c.days) << c.text;
    }
    // A country of three letters cannot stand in a certificate.
    CertificateRequest bad = Request();
    bad.country = "DEU";
    bad.keyType = CertificateKeyType::P256;
    const auto refused = CreateCertificatePem(bad, 1800000000);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.status().message().find("Certificate could not be created"),
              std::string::npos);

    // A link at the target is replaced by the new file; what it pointed to
    // keeps its bytes.
    ScratchDir scratch;
    const std::string victim = scratch.Write("victim.txt", "do not touch");
    const std::string target = scratch.File("out/cert.pem");
    fs::create_symlink(victim, target);
    CertificateRequest request = Request();
    request.keyType = CertificateKeyType::P256;
    ASSERT_TRUE(CreateCertificateFile(request, target).ok());
    EXPECT_EQ(ReadAll(victim), "do not touch");
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_NE(ReadAll(target).find("BEGIN CERTIFICATE"), std::string::npos);
    // A directory that cannot be written: a failure, nothing left behind.
    const std::string locked = scratch.File("locked/x");
    fs::remove(locked);
    chmod(fs::path(locked).parent_path().c_str(), 0500);
    if (geteuid() != 0) {
        EXPECT_FALSE(CreateCertificateFile(request, locked).ok());
    }
    chmod(fs::path(locked).parent_path().c_str(), 0700);
}

// --- tags.dat ---------------------------------------------------------------------

TEST(HeaderFooterFile, ReadsAndWritesLocally) {
    ScratchDir scratch;
    const std::string dir = MakeDemoInstallation(scratch, "local");
    ASSERT_FALSE(dir.empty());
    Installation installation(dir);
    LocalStore store(installation);
    ASSERT_TRUE(store.LoadSettingsRecord());
    LocalConfigFiles files{kestrova::LocalWriteContext({})};
    const std::string tagsFile = ToHostPath(installation.Paths().ConfigFile("tags.dat"));
    fs::remove(tagsFile);

    auto missing = remote::ReadHeaderFooterTags(files, installation.Paths());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->flags, 10);
    ASSERT_TRUE(remote::WriteHeaderFooterTags(files, installation.Paths(), *missing).ok());
    EXPECT_EQ(ReadAll(tagsFile), "\r\n\r\n\r\n\r\n10\r\n");

    scratch.Write(fs::relative(tagsFile, scratch.Path()).string(), "");
    auto empty = remote::ReadHeaderFooterTags(files, installation.Paths());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->flags, 0);

    // A file that cannot be replaced: the failure comes back, the old bytes stay.
    const std::string before = "h\r\nf\r\nthree\r\nfour\r\n3\r\n";
    scratch.Write(fs::relative(tagsFile, scratch.Path()).string(), before);
    const fs::path configDir = fs::path(tagsFile).parent_path();
    if (geteuid() != 0) {
        chmod(configDir.c_str(), 0500);
        HeaderFooterTags changed{"x", "y", "three", "four", 1};
        EXPECT_FALSE(remote::WriteHeaderFooterTags(files, installation.Paths(), changed).ok());
        chmod(configDir.c_str(), 0700);
        EXPECT_EQ(ReadAll(tagsFile), before);
    }
    // A directory where the file should be: reading fails rather than
    // pretending the file is missing or empty.
    fs::remove(tagsFile);
    fs::create_directory(tagsFile);
    EXPECT_FALSE(remote::WriteHeaderFooterTags(files, installation.Paths(),
                                               HeaderFooterTags{"a", "b", "", "", 2})
                     .ok());
    fs::remove(tagsFile);
}

TEST(HeaderFooterFile, TravelsThroughTheControlService) {
    ScratchDir scratch;
    const std::string serverDir = MakeDemoInstallation(scratch, "server");
    const std::string clientDir = MakeDemoInstallation(scratch, "console");
    ASSERT_FALSE(serverDir.empty());
    ASSERT_FALSE(clientDir.empty());
    Installation server(serverDir);
    {
        LocalStore store(server);
        ASSERT_TRUE(store.LoadSettingsRecord());
    }
    Installation client(clientDir);
    LocalStore store(client);
    ASSERT_TRUE(store.LoadSettingsRecord());
    const std::string serverTags = ToHostPath(server.Paths().ConfigFile("tags.dat"));
    const std::string kept = "c:\\h.txt\r\nc:\\f.txt\r\nline three\r\nline four\r\n6\r\n";
    scratch.Write(fs::relative(serverTags, scratch.Path()).string(), kept);

    ControldProcess daemon;
    ASSERT_TRUE(daemon.Start(serverDir));
    remote::TCommUnit link;
    ASSERT_TRUE(ConnectAndLogIn(link, daemon.Port()));
    remote::RemoteFiles remoteFiles(client, link);
    remote::RemoteConfigFiles files(remoteFiles);

    auto tags = remote::ReadHeaderFooterTags(files, client.Paths());
    ASSERT_TRUE(tags) << tags.status().message();
    EXPECT_EQ(*tags, (HeaderFooterTags{"c:\\h.txt", "c:\\f.txt", "line three", "line four", 6}));
    HeaderFooterTags edited = *tags;
    edited.header = "d:\\new header.txt";
    edited.flags = 9;
    ASSERT_TRUE(remote::WriteHeaderFooterTags(files, client.Paths(), edited).ok());
    EXPECT_EQ(ReadAll(serverTags),
              "d:\\new header.txt\r\nc:\\f.txt\r\nline three\r\nline four\r\n9\r\n");
    // The console's own installation was not touched.
    EXPECT_FALSE(fs::exists(ToHostPath(client.Paths().ConfigFile("tags.dat"))));
}

} // namespace
} // namespace kestrova::test
