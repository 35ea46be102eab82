#ifndef KESTROVIA_TESTS_SUPPORT_NGINX_SERVER_H
#define KESTROVIA_TESTS_SUPPORT_NGINX_SERVER_H

#include "support/temp_dir.h"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

// A real nginx serving the files of `root` on `port` (all IPv4 addresses),
// started in the foreground as a child with a configuration, pid file, logs
// and temporary folders of its own. It answers as a stock static host does:
// HEAD with Content-Length, GET with Range with 206 and the exact bytes, and
// 404 for a path whose file is missing under Root().
//
// The fixed port is meant for a private network (see private_network.h).
// nginx runs in a process group of its own and is ended (TERM) when the
// thread that made this object exits, so a crashed test leaves no server.
class NginxServer {
public:
    // `server_directives` go into the server block as they are (for
    // example "limit_rate 65536;" for a slow host).
    explicit NginxServer(std::string root, std::uint16_t port = 10001, std::string server_directives = "");
    ~NginxServer();

    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // True once nginx holds the port (its pid file is written, which happens
    // after it has bound) and a connect to 127.0.0.1:port succeeds; false when
    // nginx ended or `timeout` passed, with nginx's error log on stderr.
    bool WaitReady(std::chrono::milliseconds timeout);

    // One entry per finished request, in the form
    //   <request line> "<Range header or ->" <status> <body bytes sent>
    // e.g. `GET /clip.asf HTTP/1.1 "bytes=0-99" 206 100`. The log has no
    // buffer, but nginx writes a line only at the end of the request, which
    // may be just after the client has read the answer: poll with WaitUntil.
    std::vector<std::string> AccessLog() const;

    // Fast shutdown (TERM) and wait; whatever is left of nginx's process
    // group after a few seconds is killed. Idempotent; the destructor calls it.
    void Stop();

    std::string Root() const { return root_; }

private:
    bool MasterEnded() const;

    std::string root_;
    std::uint16_t port_;
    TempDir temp_;
    pid_t pid_ = -1;
};

}  // namespace testing_support

#endif
