#ifndef KESTROVIA_TESTS_SUPPORT_CODE_SIGNING_FIXTURE_H
#define KESTROVIA_TESTS_SUPPORT_CODE_SIGNING_FIXTURE_H

#include <string>
#include <vector>

namespace testing_support {

// Certificates and keys made with the `openssl` command in a folder of the
// test's, and files signed with scripts/sign:
//
//   trust store: root CA  --->  intermediate CA  --->  kAccepted (subject
//                         |                            kAcceptedSubject)
//                         |                       --->  kOtherSubject
//                         |                       --->  kNotForCode (mail only)
//                         |                       --->  kExpired, kNoKeyUsage,
//                         |                             kNoDigitalSignature,
//                         |                             kNoExtendedKeyUsage,
//                         |                             kAnyExtendedKeyUsage
//   not trusted: foreign root CA  --->  kForeignRoot (subject kAcceptedSubject)
//
// Every signer but kOtherSubject has the subject kAcceptedSubject, so each
// differs from kAccepted in one thing only. Every signature carries the
// intermediate, except with kWithoutChain. Throws std::runtime_error when a
// command fails.
class CodeSigningFixture {
public:
    // The build's default accepted signer: a program built with the default
    // settings accepts files that kAccepted signed.
    static constexpr const char* kAcceptedSubject = "CN=kestrovia code signing,O=kestrovia";
    static constexpr const char* kOtherSubject = "CN=someone else,O=kestrovia";

    enum class Signer {
        kAccepted,
        kOtherSubject,
        kNotForCode,
        kForeignRoot,
        kExpired,               // valid for one day in 2020
        kNoKeyUsage,            // code signing, without a key usage extension
        kNoDigitalSignature,    // code signing, key usage without digital signature
        kNoExtendedKeyUsage,    // digital signature, no extended key usage
        kAnyExtendedKeyUsage,   // extended key usage "any" instead of code signing
    };
    enum class Chain { kWithChain, kWithoutChain };
    enum class Content { kDetached, kEmbedded };

    explicit CodeSigningFixture(std::string dir);

    // The PEM file with the root CA: the trust store to check against.
    const std::string& TrustStore() const { return trust_store_; }

    // Signs the file in place with scripts/sign.
    void Sign(const std::string& path, Signer signer, Chain chain = Chain::kWithChain) const;
    // `bytes`, signed.
    std::string Signed(const std::string& bytes, Signer signer, Chain chain = Chain::kWithChain) const;
    // A DER CMS signature over `bytes` by every one of `signers`, with the
    // intermediate, made by the openssl command directly: the forms that
    // scripts/sign never makes (several signers, the content inside).
    std::string Signature(const std::string& bytes, const std::vector<Signer>& signers, Content content) const;

private:
    std::string dir_;
    std::string trust_store_;
};

}  // namespace testing_support

#endif
