// Identities of directory keychains: which files make one, in what order,
// what each object keeps alive, and the key's attributes.
#include <algorithm>
#include <thread>

#include "PlatformTest.h"

namespace tarnel::testing {
namespace {

class IdentityTest : public PlatformTest {};

enum class Make {
    Pair,
    P12,
    Mismatched,
    Encrypted,
    Ec,
    EncryptedP12,
    GarbageP12,
    GarbagePair,
    LoneKey,
    LoneCert,
    Directory
};

struct FileCase {
    Make make;
    std::string name;
    bool listed;
};

// One keychain holding every kind of entry; the listed ones in byte order of NAME.
TEST_F(IdentityTest, WhichFilesMakeIdentitiesAndTheirOrder) {
    const std::vector<FileCase> cases = {
        {Make::Pair, "b-pair", true},
        {Make::P12, "a-p12", true},
        {Make::Ec, "c-ec", true},  // listed; signing with it is refused
        {Make::Pair, "B-upper", true},
        {Make::Pair, "_under", true},
        {Make::Pair, "\xc3\xa9t\xc3\xa9", true},  // UTF-8 sorts after ASCII by bytes
        {Make::Pair, "Z", true},
        {Make::Pair, "with space", true},
        {Make::Mismatched, "m-mismatched", false},
        {Make::Encrypted, "e-encrypted", false},
        {Make::EncryptedP12, "e-p12-password", false},
        {Make::GarbageP12, "g-p12", false},
        {Make::GarbagePair, "g-pair", false},
        {Make::LoneKey, "l-key", false},
        {Make::LoneCert, "l-cert", false},
        {Make::Directory, "d-dir", false},
    };
    std::string dir = kc.dir("mixed");
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        std::string stem = dir + "/" + c.name;
        switch (c.make) {
            case Make::Pair:
                kc.addPair(dir, c.name);
                break;
            case Make::P12:
                kc.addP12(dir, c.name);
                break;
            case Make::Mismatched:
                kc.addMismatchedPair(dir, c.name);
                break;
            case Make::Encrypted:
                kc.addEncryptedPair(dir, c.name);
                break;
            case Make::Ec:
                kc.addEcPair(dir, c.name);
                break;
            case Make::EncryptedP12:
                kc.addP12(dir, c.name, 2048, 0, "secret");
                break;
            case Make::GarbageP12:
                writeText(stem + ".p12", "not a PKCS#12 file");
                break;
            case Make::GarbagePair:
                writeText(stem + ".key", "-----BEGIN PRIVATE KEY-----\nAAAA\n");
                writeText(stem + ".crt", "");
                break;
            case Make::LoneKey:
                fs::copy_file(kc.addPair(kc.dir("elsewhere"), c.name).key, stem + ".key");
                break;
            case Make::LoneCert:
                fs::copy_file(kc.addPair(kc.dir("elsewhere"), c.name).cert, stem + ".crt");
                break;
            case Make::Directory:
                fs::create_directory(stem + ".p12");
                break;
        }
        if (c.listed) expected.push_back(c.name);
    }
    writeText(dir + "/notes.txt", "unrelated");
    std::sort(expected.begin(), expected.end());
    auto identities = identitiesOf(dir);
    EXPECT_EQ(namesOf(identities), expected);
    releaseAll(identities);
}

// A NAME with both forms is listed once, from its .p12; a .p12 that does not
// load leaves the NAME to its pair.
TEST_F(IdentityTest, P12WinsOverPairOfTheSameName) {
    std::string dir = kc.dir("both");
    Identity pair = kc.addPair(dir, "same", 2048, 0);
    Identity p12 = kc.addP12(dir, "same", 2048, 1);
    Identity fallback = kc.addPair(dir, "zz", 2048, 0);
    writeText(dir + "/zz.p12", "broken");
    auto identities = identitiesOf(dir);
    ASSERT_EQ(namesOf(identities), (std::vector<std::string>{"same", "zz"}));
    EXPECT_EQ(certificateOf(identities[0]), kc.certificateDer(p12.cert));
    EXPECT_NE(certificateOf(identities[0]), kc.certificateDer(pair.cert));
    EXPECT_EQ(certificateOf(identities[1]), kc.certificateDer(fallback.cert));
    releaseAll(identities);
}

TEST_F(IdentityTest, ManyIdentitiesAllListed) {
    std::string dir = kc.dir("many");
    auto made = kc.addMany(dir, "id", 160);
    auto identities = identitiesOf(dir);
    ASSERT_EQ(identities.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) EXPECT_EQ(nameOf(identities[i]), made[i].name);
    EXPECT_EQ(lp::liveObjects(), made.size());
    releaseAll(identities);
}

TEST_F(IdentityTest, EmptyAndUnreadableKeychains) {
    auto none = identitiesOf(kc.dir("empty"));
    EXPECT_TRUE(none.empty());
    std::string file = kc.root() + "/plain-file";
    writeText(file, "x");
    for (const std::string& path : {kc.root() + "/absent", file}) {
        Ref keychain = keychainAt(path);
        Ref search = reinterpret_cast<Ref>(1);
        EXPECT_EQ(sys().createIdentitySearch(keychain, kKeyUseSign, &search), -25294) << path;
        EXPECT_EQ(search, reinterpret_cast<Ref>(1));
        sys().release(keychain);
    }
}

// Keys and certificates keep what they need: they work after their identity is gone.
TEST_F(IdentityTest, KeyAndCertificateOutliveTheIdentity) {
    std::string dir = kc.dir("kc");
    Identity made = kc.addP12(dir, "solo");
    auto identities = identitiesOf(dir);
    ASSERT_EQ(identities.size(), 1u);
    Ref key = nullptr, cert = nullptr;
    ASSERT_EQ(sys().copyPrivateKey(identities[0], &key), kOk);
    ASSERT_EQ(sys().copyCertificate(identities[0], &cert), kOk);
    EXPECT_EQ(lp::referenceCount(key), 1);
    EXPECT_EQ(lp::referenceCount(cert), 1);
    EXPECT_EQ(sys().retain(identities[0]), identities[0]);
    EXPECT_EQ(lp::referenceCount(identities[0]), 2);
    sys().release(identities[0]);
    sys().release(identities[0]);
    EXPECT_EQ(lp::referenceCount(identities[0]), 0);

    CssmData der{};
    ASSERT_EQ(sys().certificateData(cert, &der), kOk);
    EXPECT_EQ(Bytes(der.data, der.data + der.length), kc.certificateDer(made.cert));
    std::size_t size = 0;
    EXPECT_EQ(sys().keySignatureSize(key, &size), kOk);
    EXPECT_EQ(size, 256u);
    CspHandle csp = 0;
    EXPECT_EQ(sys().keyCspHandle(key, &csp), kOk);
    EXPECT_NE(csp, 0);
    const AccessCredentials* creds = nullptr;
    EXPECT_EQ(sys().keyCredentials(key, kAclAuthorizationSign, kCredentialTypeWithUi, &creds), kOk);
    ASSERT_NE(creds, nullptr);
    EXPECT_EQ(creds->samples.numberOfSamples, 0u);
    const CssmKey* cssm = nullptr;
    EXPECT_EQ(sys().keyCssmKey(key, &cssm), kOk);
    EXPECT_EQ(static_cast<const void*>(cssm), key);
    sys().release(cert);
    sys().release(key);
}

// Counts stay exact when threads take and drop references to one identity at once.
TEST_F(IdentityTest, ConcurrentReferences) {
    std::string dir = kc.dir("kc");
    kc.addPair(dir, "shared");
    auto identities = identitiesOf(dir);
    ASSERT_EQ(identities.size(), 1u);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([identity = identities[0]] {
            for (int i = 0; i < 2000; ++i) {
                Ref held = sys().retain(identity);
                Ref key = nullptr;
                if (sys().copyPrivateKey(identity, &key) == kOk) sys().release(key);
                sys().release(held);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(lp::referenceCount(identities[0]), 1);
    EXPECT_EQ(lp::liveObjects(), 1u);
    releaseAll(identities);
}

// Only the print name is an attribute; it is the file stem's bytes exactly.
TEST_F(IdentityTest, PrintNameIsTheOnlyAttribute) {
    std::string dir = kc.dir("attrs");
    const std::string name = "\xd0\x9a\xd0\xbb\xd1\x8e\xd1\x87 \xe2\x82\xac";  // non-ASCII UTF-8
    kc.addPair(dir, name);
    auto identities = identitiesOf(dir);
    ASSERT_EQ(identities.size(), 1u);
    Ref key = nullptr;
    ASSERT_EQ(sys().copyPrivateKey(identities[0], &key), kOk);
    for (std::uint32_t tag = 0; tag <= 300; ++tag) {
        KeychainAttributeList* list = nullptr;
        Status status = sys().copyKeyAttributes(key, tag, kAttributeFormatBlob, &list);
        if (tag != 1) {
            ASSERT_EQ(status, -25303) << tag;
            ASSERT_EQ(list, nullptr);
            continue;
        }
        ASSERT_EQ(status, kOk);
        ASSERT_EQ(list->count, 1u);
        EXPECT_EQ(list->attr[0].tag, 1u);
        EXPECT_EQ(std::string(static_cast<const char*>(list->attr[0].data), list->attr[0].length),
                  name);
        EXPECT_EQ(lp::liveObjects(), 3u);  // identity, key, attribute list
        EXPECT_EQ(sys().freeKeyAttributes(list), kOk);
        EXPECT_EQ(sys().freeKeyAttributes(list), -50);  // already freed
    }
    EXPECT_EQ(sys().freeKeyAttributes(nullptr), -50);
    sys().release(key);
    releaseAll(identities);
}

// Every identity operation refuses what is not an object of its kind.
TEST_F(IdentityTest, WrongKindsAndNullOutputsRefused) {
    std::string dir = kc.dir("kc");
    kc.addPair(dir, "one");
    auto identities = identitiesOf(dir);
    ASSERT_EQ(identities.size(), 1u);
    Ref identity = identities[0];
    Ref key = nullptr, cert = nullptr;
    ASSERT_EQ(sys().copyPrivateKey(identity, &key), kOk);
    ASSERT_EQ(sys().copyCertificate(identity, &cert), kOk);
    int local = 0;
    Ref out = nullptr;
    CssmData data{};
    KeychainAttributeList* list = nullptr;
    CspHandle csp = 0;
    const AccessCredentials* creds = nullptr;
    const CssmKey* cssm = nullptr;
    std::size_t size = 0;
    for (Ref wrong : {cert, static_cast<Ref>(&local), static_cast<Ref>(nullptr)}) {
        EXPECT_EQ(sys().copyPrivateKey(wrong, &out), -50);
        EXPECT_EQ(sys().copyNextIdentity(wrong, &out), -50);
        EXPECT_EQ(sys().createIdentitySearch(wrong, kKeyUseSign, &out), -50);
        EXPECT_EQ(sys().copyKeyAttributes(wrong, 1, kAttributeFormatBlob, &list), -50);
        EXPECT_EQ(sys().keyCspHandle(wrong, &csp), -50);
        EXPECT_EQ(sys().keyCredentials(wrong, 115, 1, &creds), -50);
        EXPECT_EQ(sys().keyCssmKey(wrong, &cssm), -50);
        EXPECT_EQ(sys().keySignatureSize(wrong, &size), -50);
    }
    EXPECT_EQ(sys().copyCertificate(key, &out), -50);
    EXPECT_EQ(sys().certificateData(identity, &data), -50);
    EXPECT_EQ(sys().copyPrivateKey(identity, nullptr), -50);
    EXPECT_EQ(sys().copyCertificate(identity, nullptr), -50);
    EXPECT_EQ(sys().certificateData(cert, nullptr), -50);
    EXPECT_EQ(out, nullptr);
    sys().release(cert);
    sys().release(key);
    releaseAll(identities);
}

}  // namespace
}  // namespace tarnel::testing
