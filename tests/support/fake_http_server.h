#ifndef KESTROVIA_TESTS_SUPPORT_FAKE_HTTP_SERVER_H
#define KESTROVIA_TESTS_SUPPORT_FAKE_HTTP_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testing_support {

// A scripted HTTP server for client tests, on its own thread. It listens on
// an ephemeral port of a loopback address, or on a fixed port of a test's
// private network for a program whose port is built in; each accepted
// connection runs the next script pushed (none left: it reads the request and
// closes) and records the raw bytes of the request it read.
//
// An answer can be written in pieces. Before it writes the next piece the
// server waits until the client has read every byte sent so far (it finds the
// client's socket in this process and watches its receive queue), so each
// piece reaches the client in a read of its own. Without a client socket in
// this process the pieces just follow each other.
class FakeHttpServer {
public:
    struct Script {
        enum class Start {
            ReadRequest,     // read the request up to its empty line, then answer
            ResetOnRequest,  // reset the connection at the first request bytes
        };
        enum class End {
            Close,  // close after the answer
            Stall,  // keep the connection open until the client closes it
            Reset,  // reset it after the answer
        };
        Start start = Start::ReadRequest;
        std::string answer;
        // Offsets in `answer` at which a new piece begins, ascending.
        std::vector<std::size_t> splits;
        End end = End::Close;

        // Reads the request, writes `answer` in its pieces, then `end`.
        static Script Answer(std::string answer, End end = End::Close, std::vector<std::size_t> splits = {}) {
            Script script;
            script.answer = std::move(answer);
            script.end = end;
            script.splits = std::move(splits);
            return script;
        }
        static Script ResetOnRequestBytes() {
            Script script;
            script.start = Start::ResetOnRequest;
            return script;
        }
    };

    struct Connection {
        std::string request;  // the bytes read before answering
        bool finished = false;  // the script has run to its end
        // Stall only: when the client closed, counted from the accept.
        std::optional<std::chrono::steady_clock::duration> client_closed_after;
    };

    // Makes each connection's script from its request (the bytes read up to
    // the empty line), for a host that answers what it is asked.
    using Responder = std::function<Script(const std::string& request)>;

    // `address` is numeric: a loopback address, "127.0.0.1" or "::1", or one
    // of the test's own network; `port` 0 lets the system choose.
    explicit FakeHttpServer(const std::string& address = "127.0.0.1", unsigned short port = 0);
    // A host on `address` (numeric, "0.0.0.0" for all) and `port` whose
    // answers `responder` makes. It serves its connections at once, each on
    // a thread of its own, as a media host serves many clients; a stalled
    // answer holds only its own connection. Calls of `responder` may overlap.
    FakeHttpServer(const std::string& address, unsigned short port, Responder responder);
    ~FakeHttpServer();

    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // The listening port as a service text.
    std::string Service() const { return std::to_string(port_); }

    void Push(Script script);
    std::size_t Accepted() const;
    Connection Get(std::size_t index) const;
    // Polls until connection `index` has finished its script.
    bool WaitFinished(std::size_t index, std::chrono::milliseconds timeout) const;

    // A piece for every byte.
    static std::vector<std::size_t> EveryByte(std::size_t length);

private:
    void Listen(const std::string& address, unsigned short port);
    void Run();
    void Serve(int fd, std::size_t index, std::chrono::steady_clock::time_point accepted);
    bool Stopping() const;

    int listen_fd_ = -1;
    int stop_fd_ = -1;
    unsigned short port_ = 0;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Script> scripts_;
    std::vector<Connection> connections_;
    Responder responder_;
    std::vector<std::thread> workers_;  // responder only: one per connection
    std::thread thread_;
};

}  // namespace testing_support

#endif
