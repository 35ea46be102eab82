#include "support/nginx_server.h"

#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace testing_support {

namespace {

using namespace std::chrono_literals;

constexpr char kNginx[] = "/usr/sbin/nginx";

// A value for the configuration, quoted so that any path is taken whole.
std::string Quoted(const std::string& value) {
    std::string out = "\"";
    for (const char c : value) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out + "\"";
}

bool Connects(std::uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    return connected;
}

}  // namespace

NginxServer::NginxServer(std::string root, std::uint16_t port, std::string server_directives)
    : root_(std::move(root)), port_(port) {
    const std::string& t = temp_.Path();
    {
        std::ofstream conf(temp_.File("nginx.conf"));
        // `user root;`: workers would otherwise run as nobody/www-data and
        // answer 403 for files under a private (0700) temporary folder.
        conf << "user root;\n"
                "daemon off;\n"
                "worker_processes 1;\n"
             << "pid " << Quoted(temp_.File("nginx.pid")) << ";\n"
             << "error_log " << Quoted(temp_.File("error.log")) << " notice;\n"
             << "events { worker_connections 256; }\n"
                "http {\n"
                "    include /etc/nginx/mime.types;\n"
                "    default_type application/octet-stream;\n"
                "    sendfile on;\n"
                "    log_format kestrovia '$request \"$http_range\" $status $body_bytes_sent';\n"
             << "    access_log " << Quoted(temp_.File("access.log")) << " kestrovia;\n"
             << "    client_body_temp_path " << Quoted(t + "/client_body") << ";\n"
             << "    proxy_temp_path " << Quoted(t + "/proxy") << ";\n"
             << "    fastcgi_temp_path " << Quoted(t + "/fastcgi") << ";\n"
             << "    uwsgi_temp_path " << Quoted(t + "/uwsgi") << ";\n"
             << "    scgi_temp_path " << Quoted(t + "/scgi") << ";\n"
             << "    server {\n"
             << "        listen " << port_ << ";\n"
             << "        root " << Quoted(root_) << ";\n"
             << "        " << server_directives << "\n"
             << "    }\n"
                "}\n";
        if (!conf.flush()) {
            throw std::runtime_error("cannot write the nginx configuration in " + t);
        }
    }

    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls until exec.
    std::vector<std::string> args{kNginx, "-p", t + "/", "-c", temp_.File("nginx.conf"), "-e",
                                  temp_.File("error.log")};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const int out = open(temp_.File("output").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        throw std::runtime_error(std::string("cannot open nginx's output: ") + std::strerror(errno));
    }
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        setpgid(0, 0);
        // Ends nginx when the test dies without running the destructor; the
        // master then ends its workers.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) {
            _exit(127);
        }
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(kNginx, argv.data());
        _exit(127);
    }
    const int fork_errno = errno;
    close(out);
    close(in);
    if (pid_ < 0) {
        throw std::runtime_error(std::string("cannot start nginx: ") + std::strerror(fork_errno));
    }
    // Also here, so that Stop() can address the group even before the child
    // has run.
    setpgid(pid_, pid_);
}

NginxServer::~NginxServer() {
    Stop();
}

bool NginxServer::MasterEnded() const {
    siginfo_t info{};
    // WNOWAIT leaves the ended master unreaped, so its pid (and the id of its
    // process group) cannot be reused before Stop() has swept the group.
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid_;
}

bool NginxServer::WaitReady(std::chrono::milliseconds timeout) {
    const std::string pid_file = temp_.File("nginx.pid");
    const std::string expected = std::to_string(pid_) + "\n";
    bool ended = false;
    const bool ready = WaitUntil(
        [&] {
            if (pid_ <= 0 || MasterEnded()) {
                ended = true;
                return true;
            }
            // The pid file tells that this nginx bound the port; the connect
            // alone could reach another server on it.
            return ReadFile(pid_file) == expected && Connects(port_);
        },
        timeout);
    if (ready && !ended) {
        return true;
    }
    std::cerr << "nginx on port " << port_ << " is not ready" << (ended ? " (it ended)" : "") << "; its error log:\n"
              << ReadFile(temp_.File("error.log")) << ReadFile(temp_.File("output"));
    return false;
}

std::vector<std::string> NginxServer::AccessLog() const {
    std::vector<std::string> lines;
    const std::string text = ReadFile(temp_.File("access.log"));
    std::size_t start = 0;
    // Only whole lines: one may be in the middle of being written.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    return lines;
}

void NginxServer::Stop() {
    if (pid_ <= 0) {
        return;
    }
    // TERM is the fast shutdown: the master ends its workers, reaps them and
    // exits, without waiting for idle keep-alive connections as QUIT would.
    kill(pid_, SIGTERM);
    if (!WaitUntil([this] { return MasterEnded(); }, 10s)) {
        kill(-pid_, SIGKILL);
    }
    // A worker whose master died before reaping it would still hold the port.
    kill(-pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

}  // namespace testing_support
