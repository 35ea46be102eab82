#include "platform/appended_signature.h"
#include "platform/code_signature.h"
#include "platform/code_signing_settings.h"
#include "support/child_process.h"
#include "support/code_signing_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::AppendedSignature;
using platform::CodeSignature;
using Status = platform::CodeSignature::Status;
using testing_support::CodeSigningFixture;
using Signer = testing_support::CodeSigningFixture::Signer;

std::string Trailer(std::uint32_t length, unsigned char id_type = 2, int poke = -1) {
    std::string t(12, '\0');
    t[2] = static_cast<char>(id_type);
    t[8] = static_cast<char>(length >> 24);
    t[9] = static_cast<char>(length >> 16);
    t[10] = static_cast<char>(length >> 8);
    t[11] = static_cast<char>(length);
    if (poke >= 0) {
        t[static_cast<std::size_t>(poke)] = 1;
    }
    return t + platform::kSignatureMarker;
}

AppendedSignature::Parse Find(const std::string& bytes, AppendedSignature* parts) {
    return AppendedSignature::Find(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), parts);
}

TEST(AppendedSignatureTest, FindsThePartsOnlyWhenTheTrailerIsOursAndTheLengthFits) {
    const std::string marker = platform::kSignatureMarker;
    struct Case {
        const char* what;
        std::string bytes;
        AppendedSignature::Parse parse;
        std::size_t content_length;
    };
    const Case cases[] = {
        {"empty", "", AppendedSignature::Parse::kNone, 0},
        {"plain program", "\x7f" "ELF and the rest", AppendedSignature::Parse::kNone, 0},
        {"marker less its line end", std::string(40, 'x') + marker.substr(0, 27), AppendedSignature::Parse::kNone, 0},
        {"marker alone", marker, AppendedSignature::Parse::kMalformed, 0},
        {"trailer cut", std::string(11, '\0') + marker, AppendedSignature::Parse::kMalformed, 0},
        {"signature", "content" + std::string("SIG") + Trailer(3), AppendedSignature::Parse::kFound, 7},
        {"signature is all", "SIG" + Trailer(3), AppendedSignature::Parse::kFound, 0},
        {"length one over", "SIG" + Trailer(4), AppendedSignature::Parse::kMalformed, 0},
        {"length far over", "content" + Trailer(0xFFFFFFFFu), AppendedSignature::Parse::kMalformed, 0},
        {"length zero", "content" + Trailer(0), AppendedSignature::Parse::kMalformed, 0},
        {"id type not PKCS#7", "contentSIG" + Trailer(3, 1), AppendedSignature::Parse::kMalformed, 0},
        {"algorithm set", "contentSIG" + Trailer(3, 2, 0), AppendedSignature::Parse::kMalformed, 0},
        {"signer name length set", "contentSIG" + Trailer(3, 2, 3), AppendedSignature::Parse::kMalformed, 0},
        {"padding set", "contentSIG" + Trailer(3, 2, 7), AppendedSignature::Parse::kMalformed, 0},
    };
    for (const Case& c : cases) {
        AppendedSignature parts;
        EXPECT_EQ(Find(c.bytes, &parts), c.parse) << c.what;
        if (c.parse == AppendedSignature::Parse::kFound) {
            EXPECT_EQ(parts.content_length, c.content_length) << c.what;
            EXPECT_EQ(parts.signature_offset, c.content_length) << c.what;
            EXPECT_EQ(parts.signature_length, 3u) << c.what;
        }
    }
}

TEST(CodeSignatureTest, ProgramFilesByExtensionInAnyCase) {
    for (const char* name : {"kestrovia.exe", "KESTROVIA.EXE", "kestrovia.ocx", "x.Dll", "a.b.exe", ".exe"}) {
        EXPECT_TRUE(CodeSignature::IsProgramFile(name)) << name;
    }
    for (const char* name : {"paldrimex.xml", "kestrovia.exe.bak", "exe", "kestrovia.ex", "kestrovia.exee", ""}) {
        EXPECT_FALSE(CodeSignature::IsProgramFile(name)) << name;
    }
}

class SignedFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new testing_support::TempDir();
        fixture_ = new CodeSigningFixture(dir_->Path());
        std::mt19937 random(11);
        program_.resize(70000);
        for (char& c : program_) {
            c = static_cast<char>(random());
        }
    }
    static void TearDownTestSuite() {
        delete fixture_;
        delete dir_;
    }

    static Status Check(const std::string& bytes) {
        const CodeSignature check(fixture_->TrustStore(), {CodeSigningFixture::kAcceptedSubject});
        const std::string before = bytes;
        const Status status = check.Verify(bytes.data(), bytes.size());
        EXPECT_EQ(bytes, before);
        return status;
    }

    static testing_support::TempDir* dir_;
    static CodeSigningFixture* fixture_;
    static std::string program_;
};

testing_support::TempDir* SignedFileTest::dir_ = nullptr;
CodeSigningFixture* SignedFileTest::fixture_ = nullptr;
std::string SignedFileTest::program_;

TEST_F(SignedFileTest, TheScriptAppendsADerSignatureTheTrailerAndTheMarkerToTheWholeFile) {
    const std::string signed_file = fixture_->Signed(program_, Signer::kAccepted);
    AppendedSignature parts;
    ASSERT_EQ(Find(signed_file, &parts), AppendedSignature::Parse::kFound);
    EXPECT_EQ(parts.content_length, program_.size());
    EXPECT_EQ(signed_file.compare(0, program_.size(), program_), 0);
    EXPECT_EQ(parts.signature_offset + parts.signature_length + 12 + 28, signed_file.size());
    EXPECT_EQ(static_cast<unsigned char>(signed_file[parts.signature_offset]), 0x30u);  // a DER SEQUENCE
    EXPECT_EQ(Check(signed_file), Status::kValid);
    // An empty file signs and checks too.
    EXPECT_EQ(Check(fixture_->Signed("", Signer::kAccepted)), Status::kValid);
}

TEST_F(SignedFileTest, ASignedProgramStillRunsAsItIs) {
    const std::string path = dir_->File("true.exe");
    std::filesystem::copy_file("/bin/true", path);
    fixture_->Sign(path, Signer::kAccepted);
    const std::string bytes = testing_support::ReadFile(path);
    EXPECT_EQ(Check(bytes), Status::kValid);
    testing_support::ChildProcess program({path});
    EXPECT_EQ(program.WaitExit(std::chrono::seconds(20)), 0);
}

TEST_F(SignedFileTest, EachRefusalHasItsReason) {
    const std::string good = fixture_->Signed(program_, Signer::kAccepted);
    AppendedSignature parts;
    ASSERT_EQ(Find(good, &parts), AppendedSignature::Parse::kFound);
    const std::size_t length_at = good.size() - 28 - 4;
    auto with_byte = [&](std::size_t at, unsigned char xor_mask) {
        std::string bytes = good;
        bytes[at] = static_cast<char>(bytes[at] ^ xor_mask);
        return bytes;
    };
    // The signature's length varies with the signer's key, so its last bit
    // is not a fixed one-off.
    auto with_length = [&](std::size_t length) {
        std::string bytes = good;
        for (int i = 0; i < 4; ++i) {
            bytes[length_at + static_cast<std::size_t>(i)] = static_cast<char>(length >> (24 - 8 * i));
        }
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        Status status;
    };
    const Case cases[] = {
        {"unsigned", program_, Status::kNotSigned},
        {"signer outside the accepted", fixture_->Signed(program_, Signer::kOtherSubject), Status::kSignerNotAccepted},
        {"root outside the trust store", fixture_->Signed(program_, Signer::kForeignRoot), Status::kUntrustedChain},
        {"intermediate not carried", fixture_->Signed(program_, Signer::kAccepted, CodeSigningFixture::Chain::kWithoutChain),
         Status::kUntrustedChain},
        {"certificate for mail", fixture_->Signed(program_, Signer::kNotForCode), Status::kNotCodeSigning},
        {"first byte changed", with_byte(0, 0x01), Status::kBadSignature},
        {"middle byte changed", with_byte(program_.size() / 2, 0x80), Status::kBadSignature},
        {"last content byte changed", with_byte(program_.size() - 1, 0x01), Status::kBadSignature},
        {"byte appended to the content", program_ + "x" + good.substr(program_.size()), Status::kBadSignature},
        {"signature length one short", with_length(parts.signature_length - 1), Status::kMalformed},
        {"signature length one over", with_length(parts.signature_length + 1), Status::kMalformed},
        {"signature length oversized", with_byte(length_at, 0x10), Status::kMalformed},
        {"signature length past the file", with_byte(length_at + 1, 0x02), Status::kMalformed},
        {"marker changed", with_byte(good.size() - 2, 0x01), Status::kNotSigned},
        {"trailer id type changed", with_byte(length_at - 6, 0x03), Status::kMalformed},
        {"signature cut off", good.substr(0, parts.signature_offset + 10) + good.substr(length_at - 8),
         Status::kMalformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.bytes), c.status) << c.what << ": " << CodeSignature::Describe(Check(c.bytes));
    }
    // Every byte of the signature counts: a change anywhere in it is refused.
    for (std::size_t at = parts.signature_offset; at < parts.signature_offset + parts.signature_length; at += 97) {
        EXPECT_NE(Check(with_byte(at, 0x04)), Status::kValid) << at;
    }
}

// Signatures that the sign script would never make, each by a signer or in a
// form that differs from a good signature in one thing.
TEST_F(SignedFileTest, ForgedSignersAndFormsAreRefused) {
    using Content = CodeSigningFixture::Content;
    const auto with_signature = [](const std::string& signature) {
        return program_ + signature + Trailer(static_cast<std::uint32_t>(signature.size()));
    };
    struct Case {
        const char* what;
        std::string bytes;
        Status status;
    };
    const Case cases[] = {
        {"signer expired", fixture_->Signed(program_, Signer::kExpired), Status::kUntrustedChain},
        {"no extended key usage", fixture_->Signed(program_, Signer::kNoExtendedKeyUsage), Status::kNotCodeSigning},
        {"extended key usage any, not code signing", fixture_->Signed(program_, Signer::kAnyExtendedKeyUsage),
         Status::kNotCodeSigning},
        {"key usage without digital signature", fixture_->Signed(program_, Signer::kNoDigitalSignature),
         Status::kNotCodeSigning},
        // Each of the two would be valid on its own.
        {"two accepted signers",
         with_signature(fixture_->Signature(program_, {Signer::kAccepted, Signer::kNoKeyUsage}, Content::kDetached)),
         Status::kMalformed},
        {"an accepted signer beside another",
         with_signature(fixture_->Signature(program_, {Signer::kOtherSubject, Signer::kAccepted}, Content::kDetached)),
         Status::kMalformed},
        {"content embedded, the same bytes",
         with_signature(fixture_->Signature(program_, {Signer::kAccepted}, Content::kEmbedded)), Status::kMalformed},
        {"content embedded, other bytes",
         with_signature(fixture_->Signature("MZ another program", {Signer::kAccepted}, Content::kEmbedded)),
         Status::kMalformed},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Check(c.bytes), c.status) << c.what << ": " << CodeSignature::Describe(Check(c.bytes));
    }
    // Without a key usage extension the key may do anything, code signing
    // included; the extended key usage alone decides.
    EXPECT_EQ(Check(fixture_->Signed(program_, Signer::kNoKeyUsage)), Status::kValid);
    // The direct form is good when it is the sign script's.
    EXPECT_EQ(Check(with_signature(fixture_->Signature(program_, {Signer::kAccepted}, Content::kDetached))),
              Status::kValid);
}

// The trailer's length covers the signature exactly: whatever lies between
// the end of the DER structure and the trailer is not part of a signature.
TEST_F(SignedFileTest, BytesBehindTheSignatureWithinItsLengthAreRefused) {
    const std::string good = fixture_->Signed(program_, Signer::kAccepted);
    AppendedSignature parts;
    ASSERT_EQ(Find(good, &parts), AppendedSignature::Parse::kFound);
    const std::string der = good.substr(parts.signature_offset, parts.signature_length);
    for (const std::string& behind : {std::string(1, '\0'), std::string("junk"), std::string(4096, '\0'), der}) {
        const std::string signature = der + behind;
        const std::string bytes = program_ + signature + Trailer(static_cast<std::uint32_t>(signature.size()));
        EXPECT_EQ(Check(bytes), Status::kMalformed)
            << behind.size() << " bytes behind: " << CodeSignature::Describe(Check(bytes));
    }
}

TEST_F(SignedFileTest, NothingIsTrustedWithoutATrustStoreOrAcceptedSigners) {
    const std::string good = fixture_->Signed(program_, Signer::kAccepted);
    const CodeSignature no_store(dir_->File("missing.pem"), {CodeSigningFixture::kAcceptedSubject});
    EXPECT_EQ(no_store.Verify(good.data(), good.size()), Status::kNoTrustStore);
    const CodeSignature not_pem(dir_->File("accepted.key.missing"), {CodeSigningFixture::kAcceptedSubject});
    EXPECT_EQ(not_pem.Verify(good.data(), good.size()), Status::kNoTrustStore);
    const CodeSignature nobody(fixture_->TrustStore(), {});
    EXPECT_EQ(nobody.Verify(good.data(), good.size()), Status::kSignerNotAccepted);
    // Subjects compare whole and byte for byte.
    const CodeSignature other_form(fixture_->TrustStore(), {"O=kestrovia,CN=kestrovia code signing",
                                                            "CN=kestrovia code signing", "cn=kestrovia code signing,o=kestrovia"});
    EXPECT_EQ(other_form.Verify(good.data(), good.size()), Status::kSignerNotAccepted);
}

TEST(CodeSigningSettingsTest, TheBuildSettingsReachTheCheck) {
    const CodeSignature check = CodeSignature::FromBuildSettings();
    EXPECT_EQ(check.TrustStorePath(), KESTROVIA_EXPECTED_TRUST_STORE);
    // The whole list of the build's cache, in its order.
    const std::vector<std::string> expected = KESTROVIA_EXPECTED_SIGNERS;
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(check.AcceptedSigners(), expected);
}

}  // namespace
