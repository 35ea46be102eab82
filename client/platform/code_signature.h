#ifndef KESTROVIA_PLATFORM_CODE_SIGNATURE_H
#define KESTROVIA_PLATFORM_CODE_SIGNATURE_H

#include <cstddef>
#include <string>
#include <vector>

// The code-signature check of program files, in place of Authenticode: a
// program file carries a CMS (PKCS#7) signature appended to its bytes
// (appended_signature.h). It is valid when
//   - the CMS is SignedData with detached content and exactly one signer,
//     its encoding fills the signature length of the trailer to the last
//     byte, and its signature covers every byte before it;
//   - the signer's certificate, and any intermediates, travel inside it and
//     chain up to a certificate of the trust store (a PEM file of CA
//     certificates), each valid now;
//   - the signer's certificate may sign code: an extended key usage that
//     holds code signing, and a key usage, where present, with digital
//     signature;
//   - the signer's subject, in RFC 2253 form ("CN=...,O=..." with the most
//     specific part first, as `openssl x509 -noout -subject -nameopt RFC2253`
//     prints it), is one of the accepted signers, compared byte for byte.
// There is no way to switch the check off: the files arrive over plain HTTP
// and the signature is all that protects them.
namespace platform {

class CodeSignature {
public:
    enum class Status {
        kValid,
        kNotSigned,          // no signature appended
        kMalformed,          // a trailer or a CMS structure that cannot be ours
        kBadSignature,       // the bytes do not match the signature
        kUntrustedChain,     // no chain to the trust store, or a certificate not valid now
        kNotCodeSigning,     // the signer's certificate is not for signing code
        kSignerNotAccepted,  // a valid signature, by a signer not accepted
        kNoTrustStore,       // the trust store cannot be read: nothing can be trusted
    };

    CodeSignature(std::string trust_store_path, std::vector<std::string> accepted_signers);
    // The trust store and the accepted signers set when the program was built
    // (code_signing_settings.h).
    static CodeSignature FromBuildSettings();

    // Checks `length` bytes of a signed file. The trust store is read on
    // every call, so a replaced CA file takes effect without a restart.
    Status Verify(const char* data, std::size_t length) const;

    const std::string& TrustStorePath() const { return trust_store_path_; }
    const std::vector<std::string>& AcceptedSigners() const { return accepted_signers_; }

    // A name whose extension, from its last dot, is ".exe", ".dll" or ".ocx"
    // in any case: the files that must carry a signature.
    static bool IsProgramFile(const std::string& name);
    static const char* Describe(Status status);

private:
    std::string trust_store_path_;
    std::vector<std::string> accepted_signers_;
};

}  // namespace platform

#endif
