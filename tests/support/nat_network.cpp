#include "support/nat_network.h"

#include "support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

using namespace std::chrono_literals;

constexpr char kPrefix[] = "kvn";
constexpr char kInternet[] = "net";

std::string Tool(const char* name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        const std::string path = std::string(dir) + name;
        if (access(path.c_str(), X_OK) == 0) {
            return path;
        }
    }
    return "";
}

std::string Joined(const std::vector<std::string>& argv) {
    std::string out;
    for (const std::string& a : argv) {
        out += (out.empty() ? "" : " ") + a;
    }
    return out;
}

// Quiet, best effort: used while taking things down.
void RunQuietly(const std::vector<std::string>& argv) {
    try {
        ChildProcess p(argv, {}, "/dev/null");
        p.WaitExit(10s);
    } catch (const std::exception&) {
    }
}

void RemoveTree(const std::string& path) {
    RunQuietly({"/bin/rm", "-rf", path});
}

// Ends what still runs in the namespace (a program a test left behind),
// then deletes it.
void DeleteNamespace(const std::string& ns) {
    const std::string ip = Tool("ip");
    TempDir dir;
    const std::string pids = dir.File("pids");
    try {
        ChildProcess p({ip, "netns", "pids", ns}, {}, pids);
        p.WaitExit(10s);
    } catch (const std::exception&) {
    }
    std::istringstream in(ReadFile(pids));
    for (pid_t pid; in >> pid;) {
        if (pid > 1 && pid != getpid()) {
            kill(pid, SIGKILL);
        }
    }
    RunQuietly({ip, "netns", "delete", ns});
    RemoveTree("/etc/netns/" + ns);
}

// Namespaces of test processes that are gone: "kvn<pid>-<name>".
void SweepDeadOwners() {
    DIR* d = opendir("/run/netns");
    if (d == nullptr) {
        return;
    }
    std::vector<std::string> stale;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(kPrefix, 0) != 0) {
            continue;
        }
        const std::size_t dash = name.find('-');
        if (dash == std::string::npos) {
            continue;
        }
        const std::string digits = name.substr(std::strlen(kPrefix), dash - std::strlen(kPrefix));
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const pid_t owner = static_cast<pid_t>(std::stol(digits));
        if (kill(owner, 0) != 0 && errno == ESRCH) {
            stale.push_back(name);
        }
    }
    closedir(d);
    for (const std::string& ns : stale) {
        DeleteNamespace(ns);
    }
}

}  // namespace

std::string NatNetwork::Unavailable() {
    if (geteuid() != 0) {
        return "network namespaces and nftables need root";
    }
    if (Tool("ip").empty()) {
        return "ip (iproute2) is not installed";
    }
    if (Tool("nft").empty()) {
        return "nft (nftables) is not installed";
    }
    return "";
}

NatNetwork::NatNetwork(std::vector<std::pair<std::string, std::string>> hosts)
    : prefix_(std::string(kPrefix) + std::to_string(getpid()) + "-"), hosts_(std::move(hosts)) {
    SweepDeadOwners();
    try {
        const std::string net = Make(kInternet);
        const std::string ip = Tool("ip");
        Run({ip, "-n", net, "link", "add", "br0", "type", "bridge"});
        Run({ip, "-n", net, "addr", "add", std::string(kInternetAddress) + "/24", "dev", "br0"});
        Run({ip, "-n", net, "link", "set", "br0", "up"});
    } catch (...) {
        for (const std::string& ns : made_) {
            DeleteNamespace(ns);
        }
        throw;
    }
}

NatNetwork::~NatNetwork() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
        DeleteNamespace(*it);
    }
    made_.clear();
}

std::string NatNetwork::Make(const std::string& name) {
    const std::string ns = prefix_ + name;
    const std::string ip = Tool("ip");
    Run({ip, "netns", "add", ns});
    made_.push_back(ns);
    Run({ip, "-n", ns, "link", "set", "lo", "up"});
    return ns;
}

void NatNetwork::Run(const std::vector<std::string>& argv) {
    const std::string output = dir_.File("command.out");
    std::optional<int> rc;
    {
        ChildProcess p(argv, {}, output);
        rc = p.WaitExit(20s);
    }
    const std::string said = ReadFile(output);
    unlink(output.c_str());
    if (rc != 0) {
        throw std::runtime_error(Joined(argv) + " failed (" + (rc ? "exit " + std::to_string(*rc) : "timeout") +
                                 "): " + said);
    }
}

void NatNetwork::Nft(const std::string& ns, const std::string& rules) {
    const std::string file = dir_.File(ns + ".nft");
    {
        std::ofstream out(file);
        out << rules;
    }
    Run({Tool("ip"), "netns", "exec", ns, Tool("nft"), "-f", file});
}

void NatNetwork::AddRouter(const std::string& name, const std::string& public_address,
                           const std::string& lan_prefix) {
    const std::string ns = Make(name);
    const std::string net = Namespace(kInternet);
    const std::string ip = Tool("ip");
    // The internet's end of the link is named after the router: one per router there.
    const std::string port = "r-" + name.substr(0, 13);
    Run({ip, "-n", ns, "link", "add", "wan", "type", "veth", "peer", "name", port, "netns", net});
    Run({ip, "-n", net, "link", "set", port, "master", "br0", "up"});
    Run({ip, "-n", ns, "addr", "add", public_address + "/24", "dev", "wan"});
    Run({ip, "-n", ns, "link", "set", "wan", "up"});
    Run({ip, "-n", ns, "link", "add", "lan", "type", "bridge"});
    Run({ip, "-n", ns, "addr", "add", lan_prefix + ".1/24", "dev", "lan"});
    Run({ip, "-n", ns, "link", "set", "lan", "up"});
    Run({ip, "netns", "exec", ns, Tool("sysctl"), "-q", "-w", "net.ipv4.ip_forward=1"});
    Nft(ns,
        "table ip nat {\n"
        "  chain postrouting {\n"
        "    type nat hook postrouting priority srcnat; policy accept;\n"
        "    oifname \"wan\" masquerade\n"
        "  }\n"
        "}\n"
        "table inet filter {\n"
        "  chain input {\n"
        "    type filter hook input priority filter; policy accept;\n"
        "    iifname \"wan\" ct state established,related accept\n"
        "    iifname \"wan\" drop\n"
        "  }\n"
        "}\n");
    lan_prefix_[name] = lan_prefix;
    public_address_[name] = public_address;
    lan_hosts_[name] = 0;
}

std::string NatNetwork::AddHost(const std::string& name, const std::string& router) {
    const auto prefix = lan_prefix_.find(router);
    if (prefix == lan_prefix_.end()) {
        throw std::runtime_error("no router " + router);
    }
    const int index = lan_hosts_[router]++;
    const std::string address = prefix->second + "." + std::to_string(2 + index);
    const std::string ns = Make(name);
    const std::string router_ns = Namespace(router);
    const std::string ip = Tool("ip");
    const std::string port = "h-" + name.substr(0, 13);
    Run({ip, "-n", ns, "link", "add", "eth0", "type", "veth", "peer", "name", port, "netns", router_ns});
    Run({ip, "-n", router_ns, "link", "set", port, "master", "lan", "up"});
    Run({ip, "-n", ns, "addr", "add", address + "/24", "dev", "eth0"});
    Run({ip, "-n", ns, "link", "set", "eth0", "up"});
    Run({ip, "-n", ns, "route", "add", "default", "via", prefix->second + ".1"});
    // Ahead of the masquerade rule: the host's UDP leaves from one public
    // port of its own, whatever the destination.
    Nft(router_ns, "insert rule ip nat postrouting oifname \"wan\" ip saddr " + address +
                       " meta l4proto udp snat to " + public_address_[router] + ":" + std::to_string(18181 + index) +
                       "\n");

    // `ip netns exec` mounts /etc/netns/<ns>/hosts over /etc/hosts.
    char host_name[HOST_NAME_MAX + 1] = {};
    gethostname(host_name, sizeof host_name - 1);
    const std::string folder = "/etc/netns/" + ns;
    mkdir("/etc/netns", 0755);
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
        throw std::runtime_error("cannot make " + folder + ": " + std::strerror(errno));
    }
    std::ofstream out(folder + "/hosts");
    out << "127.0.0.1 localhost\n" << address << " " << host_name << "\n";
    for (const auto& [host_address, host] : hosts_) {
        out << host_address << " " << host << "\n";
    }
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + folder + "/hosts");
    }
    return address;
}

std::string NatNetwork::Namespace(const std::string& name) const {
    return prefix_ + name;
}

std::vector<std::string> NatNetwork::Exec(const std::string& name, const std::vector<std::string>& argv) const {
    std::vector<std::string> out{Tool("ip"), "netns", "exec", Namespace(name)};
    out.insert(out.end(), argv.begin(), argv.end());
    return out;
}

}  // namespace testing_support
