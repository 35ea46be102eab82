#ifndef KESTROVIA_TESTS_SUPPORT_NAT_NETWORK_H
#define KESTROVIA_TESTS_SUPPORT_NAT_NETWORK_H

#include "support/temp_dir.h"

#include <map>
#include <string>
#include <vector>

namespace testing_support {

// Several PCs behind home routers on one small internet, each a named network
// namespace (`ip netns add`), for the tests in which installations reach each
// other:
//
//   internet ("net"): bridge br0, kInternetAddress (tracker, media host)
//     |-- router A: wan 10.200.0.x --masquerade-- bridge lan 10.201.n.1/24
//     |                                             |-- host eth0 10.201.n.2
//     |                                             '-- host eth0 10.201.n.3
//     '-- router B: ...
//
// A router forwards and masquerades what leaves through its wan link
// (nftables) and, as home routers do, drops what arrives there for itself
// unless it answers something sent out: an unasked datagram must not leave a
// connection-tracking entry that would take the port a later mapping needs.
// UDP from the n-th host of a LAN (n from 0) leaves from public port
// 18181 + n whatever the destination (endpoint-independent mapping, as home
// routers keep it): masquerade alone keeps the inside port only while it is
// free, so the second PC behind a router would get a new public port per
// destination, and which of two PCs a third one reaches through a punched
// mapping would be a matter of chance. Answers still come in only from where
// the host sent to (the connection tracking of the replies).
// A host has its router as default route and an /etc/netns hosts file with
// the machine's name on its LAN address and `hosts`, so a program started
// through Exec() resolves the built-in names as on a real PC.
//
// Names are "kvn<pid>-<name>", unique per test process; the destructor
// deletes every namespace it made (ending what still runs in them) and its
// hosts files. Namespaces left by a test process that died are swept by the
// next NatNetwork made on the machine. Setting up throws
// std::runtime_error with the failed command and its output; Unavailable()
// tells beforehand why it cannot work here (no root, no ip or nft).
class NatNetwork {
public:
    static constexpr const char* kInternetAddress = "10.200.0.1";

    // Makes the internet with `hosts` ({address, name}) for every host added later.
    explicit NatNetwork(std::vector<std::pair<std::string, std::string>> hosts);
    ~NatNetwork();

    NatNetwork(const NatNetwork&) = delete;
    NatNetwork& operator=(const NatNetwork&) = delete;

    // Empty when the fixture can work on this machine, else why not.
    static std::string Unavailable();

    // A router with `public_address` on the internet and the LAN
    // `lan_prefix`.0/24 (e.g. "10.201.1") behind it.
    void AddRouter(const std::string& name, const std::string& public_address, const std::string& lan_prefix);
    // A host on the router's LAN; gives its LAN address (prefix.2, .3, ...).
    std::string AddHost(const std::string& name, const std::string& router);

    // The namespace of the internet ("net"), a router or a host.
    std::string Namespace(const std::string& name) const;
    // argv as run inside `name`'s namespace with its hosts file
    // (`ip netns exec`): for ChildProcess.
    std::vector<std::string> Exec(const std::string& name, const std::vector<std::string>& argv) const;

private:
    std::string Make(const std::string& name);
    void Run(const std::vector<std::string>& argv);
    void Nft(const std::string& ns, const std::string& rules);

    std::string prefix_;
    std::vector<std::pair<std::string, std::string>> hosts_;
    std::vector<std::string> made_;  // namespaces, in the order of making
    std::map<std::string, std::string> lan_prefix_;  // router -> prefix
    std::map<std::string, std::string> public_address_;  // router -> its address
    std::map<std::string, int> lan_hosts_;           // router -> hosts so far
    TempDir dir_;
};

}  // namespace testing_support

#endif
