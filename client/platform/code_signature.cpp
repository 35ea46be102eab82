#include "platform/code_signature.h"

#include "platform/appended_signature.h"
#include "platform/code_signing_settings.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <utility>

namespace platform {

namespace {

struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct BioChainFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
struct CmsFree {
    void operator()(CMS_ContentInfo* cms) const { CMS_ContentInfo_free(cms); }
};
struct StoreFree {
    void operator()(X509_STORE* store) const { X509_STORE_free(store); }
};
struct SignersFree {
    void operator()(STACK_OF(X509) * signers) const { sk_X509_free(signers); }
};
using Bio = std::unique_ptr<BIO, BioFree>;

// OpenSSL keeps its errors per thread; a check leaves none behind for the
// next caller to misread.
class ErrorQueueGuard {
public:
    ErrorQueueGuard() { ERR_clear_error(); }
    ~ErrorQueueGuard() { ERR_clear_error(); }
    ErrorQueueGuard(const ErrorQueueGuard&) = delete;
    ErrorQueueGuard& operator=(const ErrorQueueGuard&) = delete;
};

Bio MemoryBio(const unsigned char* data, std::size_t length) {
    return Bio(BIO_new_mem_buf(data, static_cast<int>(length)));
}

std::string SubjectOf(X509* certificate) {
    Bio out(BIO_new(BIO_s_mem()));
    if (!out || X509_NAME_print_ex(out.get(), X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) < 0) {
        return std::string();
    }
    char* text = nullptr;
    const long size = BIO_get_mem_data(out.get(), &text);
    return size > 0 ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

bool MaySignCode(X509* certificate) {
    const std::uint32_t flags = X509_get_extension_flags(certificate);
    if ((flags & EXFLAG_INVALID) != 0 || (flags & EXFLAG_XKUSAGE) == 0 ||
        (X509_get_extended_key_usage(certificate) & XKU_CODE_SIGN) == 0) {
        return false;
    }
    return (flags & EXFLAG_KUSAGE) == 0 || (X509_get_key_usage(certificate) & KU_DIGITAL_SIGNATURE) != 0;
}

}  // namespace

CodeSignature::CodeSignature(std::string trust_store_path, std::vector<std::string> accepted_signers)
    : trust_store_path_(std::move(trust_store_path)), accepted_signers_(std::move(accepted_signers)) {}

CodeSignature CodeSignature::FromBuildSettings() {
    return CodeSignature(CodeSigningTrustStore, platform::AcceptedSigners());
}

CodeSignature::Status CodeSignature::Verify(const char* data, std::size_t length) const {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    AppendedSignature parts;
    switch (AppendedSignature::Find(bytes, length, &parts)) {
    case AppendedSignature::Parse::kNone:
        return Status::kNotSigned;
    case AppendedSignature::Parse::kMalformed:
        return Status::kMalformed;
    case AppendedSignature::Parse::kFound:
        break;
    }
    // A memory BIO counts in int.
    if (parts.signature_length > INT_MAX || parts.content_length > INT_MAX) {
        return Status::kMalformed;
    }
    ErrorQueueGuard errors;

    // The trailer's length is the signature's: a structure that ends before
    // it leaves bytes that nothing vouches for, so it is no signature of ours.
    const unsigned char* const signature = bytes + parts.signature_offset;
    const unsigned char* signature_end = signature;
    std::unique_ptr<CMS_ContentInfo, CmsFree> cms(
        d2i_CMS_ContentInfo(nullptr, &signature_end, static_cast<long>(parts.signature_length)));
    if (!cms || signature_end != signature + parts.signature_length ||
        OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        return Status::kMalformed;
    }
    // Detached content only: a signature that carries its own content would
    // vouch for those bytes, not for the file's.
    ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
    if (content == nullptr || *content != nullptr) {
        return Status::kMalformed;
    }
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    if (infos == nullptr || sk_CMS_SignerInfo_num(infos) != 1) {
        return Status::kMalformed;
    }

    std::unique_ptr<X509_STORE, StoreFree> store(X509_STORE_new());
    if (!store || X509_STORE_load_file(store.get(), trust_store_path_.c_str()) != 1) {
        return Status::kNoTrustStore;
    }
    // The chain is checked for CA rights and validity here; what the leaf may
    // do (code signing, not mail) is checked below, since the verifier's own
    // default purpose is the mail one.
    X509_STORE_set_purpose(store.get(), X509_PURPOSE_ANY);

    // The content goes in behind a pass-through filter: for a memory BIO the
    // verifier makes a copy of its own that it does not free when the
    // signature names a digest it cannot set up (a leak in this OpenSSL).
    Bio content_memory = MemoryBio(bytes, parts.content_length);
    std::unique_ptr<BIO, BioChainFree> content_bio(BIO_new(BIO_f_null()));
    if (!content_memory || !content_bio) {
        return Status::kMalformed;
    }
    BIO_push(content_bio.get(), content_memory.release());
    if (CMS_verify(cms.get(), nullptr, store.get(), content_bio.get(), nullptr, CMS_BINARY) != 1) {
        const unsigned long error = ERR_peek_last_error();
        if (ERR_GET_LIB(error) == ERR_LIB_CMS) {
            switch (ERR_GET_REASON(error)) {
            case CMS_R_CERTIFICATE_VERIFY_ERROR:
                return Status::kUntrustedChain;
            case CMS_R_SIGNER_CERTIFICATE_NOT_FOUND:
                return Status::kMalformed;
            default:
                break;
            }
        }
        return Status::kBadSignature;
    }

    std::unique_ptr<STACK_OF(X509), SignersFree> signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1) {
        return Status::kMalformed;
    }
    X509* signer = sk_X509_value(signers.get(), 0);
    if (!MaySignCode(signer)) {
        return Status::kNotCodeSigning;
    }
    const std::string subject = SubjectOf(signer);
    if (subject.empty() ||
        std::find(accepted_signers_.begin(), accepted_signers_.end(), subject) == accepted_signers_.end()) {
        return Status::kSignerNotAccepted;
    }
    return Status::kValid;
}

bool CodeSignature::IsProgramFile(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || name.size() - dot != 4) {
        return false;
    }
    std::string extension = name.substr(dot);
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return extension == ".exe" || extension == ".dll" || extension == ".ocx";
}

const char* CodeSignature::Describe(Status status) {
    switch (status) {
    case Status::kValid:
        return "signature valid";
    case Status::kNotSigned:
        return "not signed";
    case Status::kMalformed:
        return "signature malformed";
    case Status::kBadSignature:
        return "signature does not match the file";
    case Status::kUntrustedChain:
        return "signer not trusted";
    case Status::kNotCodeSigning:
        return "signer certificate not for code signing";
    case Status::kSignerNotAccepted:
        return "signer not accepted";
    case Status::kNoTrustStore:
        return "trust store unreadable";
    }
    return "unknown";
}

}  // namespace platform
