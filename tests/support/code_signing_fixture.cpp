#include "support/code_signing_fixture.h"

#include "support/child_process.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace testing_support {

namespace {

void Run(const std::vector<std::string>& argv, const std::string& log) {
    ChildProcess process(argv, {}, log);
    const std::optional<int> code = process.WaitExit(std::chrono::seconds(60));
    if (code != 0) {
        throw std::runtime_error("failed: " + argv.at(0) + " " + argv.at(1) + "; see " + log);
    }
}

const char* Name(CodeSigningFixture::Signer signer) {
    switch (signer) {
    case CodeSigningFixture::Signer::kAccepted:
        return "accepted";
    case CodeSigningFixture::Signer::kOtherSubject:
        return "other";
    case CodeSigningFixture::Signer::kNotForCode:
        return "mail";
    case CodeSigningFixture::Signer::kForeignRoot:
        return "foreign";
    case CodeSigningFixture::Signer::kExpired:
        return "expired";
    case CodeSigningFixture::Signer::kNoKeyUsage:
        return "no-key-usage";
    case CodeSigningFixture::Signer::kNoDigitalSignature:
        return "no-digital-signature";
    case CodeSigningFixture::Signer::kNoExtendedKeyUsage:
        return "no-extended-key-usage";
    case CodeSigningFixture::Signer::kAnyExtendedKeyUsage:
        return "any-extended-key-usage";
    }
    return "";
}

}  // namespace

CodeSigningFixture::CodeSigningFixture(std::string dir) : dir_(std::move(dir)), trust_store_(dir_ + "/root.pem") {
    const std::string log = dir_ + "/openssl.log";
    const std::vector<std::string> ec = {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
    int serial = 1;
    auto self_signed = [&](const std::string& name, const std::string& subject) {
        std::vector<std::string> argv = {"openssl", "req", "-x509"};
        argv.insert(argv.end(), ec.begin(), ec.end());
        argv.insert(argv.end(), {"-keyout", dir_ + "/" + name + ".key", "-out", dir_ + "/" + name + ".pem", "-days",
                                 "2", "-subj", subject, "-addext", "basicConstraints=critical,CA:true", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
        Run(argv, log);
    };
    auto issued = [&](const std::string& name, const std::string& subject, const std::string& issuer,
                      const std::vector<std::string>& extensions) {
        std::vector<std::string> request = {"openssl", "req", "-new"};
        request.insert(request.end(), ec.begin(), ec.end());
        request.insert(request.end(),
                       {"-keyout", dir_ + "/" + name + ".key", "-out", dir_ + "/" + name + ".csr", "-subj", subject});
        for (const std::string& extension : extensions) {
            request.insert(request.end(), {"-addext", extension});
        }
        Run(request, log);
        Run({"openssl", "x509", "-req", "-in", dir_ + "/" + name + ".csr", "-CA", dir_ + "/" + issuer + ".pem",
             "-CAkey", dir_ + "/" + issuer + ".key", "-copy_extensions", "copyall", "-set_serial",
             std::to_string(++serial), "-days", "2", "-out", dir_ + "/" + name + ".pem"},
            log);
    };
    const std::vector<std::string> code = {"basicConstraints=critical,CA:false", "keyUsage=critical,digitalSignature",
                                           "extendedKeyUsage=codeSigning"};
    self_signed("root", "/O=kestrovia/CN=kestrovia test root");
    self_signed("foreign-root", "/O=kestrovia/CN=kestrovia test root");
    issued("intermediate", "/O=kestrovia/CN=kestrovia test intermediate", "root",
           {"basicConstraints=critical,CA:true", "keyUsage=critical,keyCertSign,cRLSign"});
    issued("accepted", "/O=kestrovia/CN=kestrovia code signing", "intermediate", code);
    issued("other", "/O=kestrovia/CN=someone else", "intermediate", code);
    issued("mail", "/O=kestrovia/CN=kestrovia code signing", "intermediate",
           {"basicConstraints=critical,CA:false", "keyUsage=critical,digitalSignature",
            "extendedKeyUsage=emailProtection"});
    issued("foreign", "/O=kestrovia/CN=kestrovia code signing", "foreign-root", code);
    const std::string accepted_subject = "/O=kestrovia/CN=kestrovia code signing";
    issued("no-key-usage", accepted_subject, "intermediate",
           {"basicConstraints=critical,CA:false", "extendedKeyUsage=codeSigning"});
    issued("no-digital-signature", accepted_subject, "intermediate",
           {"basicConstraints=critical,CA:false", "keyUsage=critical,keyEncipherment", "extendedKeyUsage=codeSigning"});
    issued("no-extended-key-usage", accepted_subject, "intermediate",
           {"basicConstraints=critical,CA:false", "keyUsage=critical,digitalSignature"});
    issued("any-extended-key-usage", accepted_subject, "intermediate",
           {"basicConstraints=critical,CA:false", "keyUsage=critical,digitalSignature",
            "extendedKeyUsage=anyExtendedKeyUsage"});

    // `openssl x509` starts every certificate now; a validity in the past
    // takes the CA command and its small database.
    std::vector<std::string> request = {"openssl", "req", "-new"};
    request.insert(request.end(), ec.begin(), ec.end());
    request.insert(request.end(), {"-keyout", dir_ + "/expired.key", "-out", dir_ + "/expired.csr", "-subj",
                                   accepted_subject});
    for (const std::string& extension : code) {
        request.insert(request.end(), {"-addext", extension});
    }
    Run(request, log);
    std::ofstream(dir_ + "/ca-index.txt");
    std::ofstream(dir_ + "/ca-serial") << "64\n";
    std::ofstream(dir_ + "/ca.cnf") << "[ca]\ndefault_ca = test\n[test]\ndatabase = " << dir_
                                    << "/ca-index.txt\nnew_certs_dir = " << dir_ << "\nserial = " << dir_
                                    << "/ca-serial\ndefault_md = sha256\npolicy = any\ncopy_extensions = copyall\n"
                                       "unique_subject = no\n[any]\ncommonName = supplied\n"
                                       "organizationName = optional\n";
    Run({"openssl", "ca", "-batch", "-notext", "-preserveDN", "-config", dir_ + "/ca.cnf", "-cert",
         dir_ + "/intermediate.pem", "-keyfile", dir_ + "/intermediate.key", "-in", dir_ + "/expired.csr", "-out",
         dir_ + "/expired.pem", "-startdate", "20200101000000Z", "-enddate", "20200102000000Z"},
        log);
}

void CodeSigningFixture::Sign(const std::string& path, Signer signer, Chain chain) const {
    const std::string name = Name(signer);
    std::vector<std::string> argv = {KESTROVIA_SIGN_SCRIPT, path, dir_ + "/" + name + ".key",
                                     dir_ + "/" + name + ".pem"};
    if (chain == Chain::kWithChain && signer != Signer::kForeignRoot) {
        argv.push_back(dir_ + "/intermediate.pem");
    }
    Run(argv, dir_ + "/sign.log");
}

std::string CodeSigningFixture::Signature(const std::string& bytes, const std::vector<Signer>& signers,
                                          Content content) const {
    static std::atomic<int> count{0};
    const std::string path = dir_ + "/content-" + std::to_string(++count);
    std::ofstream(path, std::ios::binary) << bytes;
    std::vector<std::string> argv = {"openssl", "cms", "-sign", "-binary", "-outform", "DER", "-md", "sha256",
                                     "-nosmimecap", "-in", path, "-out", path + ".der", "-certfile",
                                     dir_ + "/intermediate.pem"};
    if (content == Content::kEmbedded) {
        argv.push_back("-nodetach");
    }
    for (Signer signer : signers) {
        const std::string name = Name(signer);
        argv.insert(argv.end(), {"-signer", dir_ + "/" + name + ".pem", "-inkey", dir_ + "/" + name + ".key"});
    }
    Run(argv, dir_ + "/sign.log");
    return ReadFile(path + ".der");
}

std::string CodeSigningFixture::Signed(const std::string& bytes, Signer signer, Chain chain) const {
    static std::atomic<int> count{0};
    const std::string path = dir_ + "/file-" + std::to_string(++count) + ".exe";
    std::ofstream(path, std::ios::binary) << bytes;
    Sign(path, signer, chain);
    return ReadFile(path);
}

}  // namespace testing_support
