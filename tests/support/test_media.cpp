#include "support/test_media.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testing_support {

namespace {

// An encoder stuck for this long is broken, not slow.
constexpr std::chrono::seconds RUN_DEADLINE{120};

bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Number(double value) {
    std::ostringstream text;
    text << value;
    return text.str();
}

}  // namespace

TestMedia::TestMedia() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/kestrovia-media-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        throw std::runtime_error("cannot make a media folder from " + pattern + ": " + std::strerror(errno));
    }
    folder_ = buffer.data();
}

TestMedia::~TestMedia() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool TestMedia::ToolsAvailable() { return OnPath("ffmpeg") && OnPath("ffprobe"); }

std::string TestMedia::MakeAsf(const AsfMediaOptions& options) {
    if (options.video_codec.empty() && options.audio_codec.empty()) {
        throw std::invalid_argument("an ASF test file needs a video or an audio stream");
    }
    ++made_;
    const std::string name = options.file_name.empty() ? "media-" + std::to_string(made_) + ".asf" : options.file_name;
    const std::string path = folder_ + "/" + name;

    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    if (!options.video_codec.empty()) {
        argv.insert(argv.end(), {"-f", "lavfi", "-i",
                                 "testsrc=size=" + std::to_string(options.width) + "x" + std::to_string(options.height) +
                                     ":rate=" + std::to_string(options.frame_rate)});
    }
    if (!options.audio_codec.empty()) {
        argv.insert(argv.end(),
                    {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=" + std::to_string(options.sample_rate)});
    }
    argv.insert(argv.end(), {"-t", Number(options.duration_seconds)});
    if (!options.video_codec.empty()) {
        argv.insert(argv.end(), {"-c:v", options.video_codec});
        if (options.video_bitrate != 0) {
            argv.insert(argv.end(), {"-b:v", std::to_string(options.video_bitrate)});
        }
    }
    if (!options.audio_codec.empty()) {
        argv.insert(argv.end(), {"-c:a", options.audio_codec});
        if (options.audio_bitrate != 0) {
            argv.insert(argv.end(), {"-b:a", std::to_string(options.audio_bitrate)});
        }
    }
    if (options.packet_size != 0) {
        argv.insert(argv.end(), {"-packet_size", std::to_string(options.packet_size)});
    }
    for (const auto& entry : options.metadata) {
        argv.insert(argv.end(), {"-metadata", entry.first + "=" + entry.second});
    }
    argv.insert(argv.end(), {"-f", "asf", path});

    std::string messages;
    const int code = Run(argv, "/dev/null", messages);
    if (code != 0) {
        throw std::runtime_error("ffmpeg failed with " + std::to_string(code) + " making " + path + ": " + messages);
    }
    return path;
}

MediaProbe TestMedia::Probe(const std::string& path) {
    const std::string output = folder_ + "/probe.txt";
    std::string messages;
    const int code = Run({"ffprobe", "-v", "error", "-show_format", "-show_streams", "-of", "flat", path}, output, messages);
    if (code != 0) {
        throw std::runtime_error("ffprobe failed with " + std::to_string(code) + " on " + path + ": " + messages);
    }
    return MediaProbe::FromFlat(ReadText(output));
}

std::vector<std::uint8_t> TestMedia::ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int TestMedia::Run(const std::vector<std::string>& argv, const std::string& output_path, std::string& messages) {
    const std::string messages_path = folder_ + "/messages.txt";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, messages_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        messages = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
        return 127;
    }

    const auto deadline = std::chrono::steady_clock::now() + RUN_DEADLINE;
    int status = 0;
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            break;
        }
        if (done < 0 && errno != EINTR) {
            messages = std::string("cannot wait for ") + argv[0] + ": " + std::strerror(errno);
            return 127;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            messages = argv[0] + " did not finish in time; " + ReadText(messages_path);
            return 128 + SIGKILL;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    messages = ReadText(messages_path);
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

}  // namespace testing_support
