// launch_case: one launcher case, run as PID 1 of private PID and mount
// namespaces (unshare --pid --fork --mount-proc), so that the process list
// holds only what the case starts and /var/lib is a private tmpfs.
//
//   launch_case --recorder FILE [--install DIR]... [--running NAME]...
//               (--load MODULE | --register TOOL MODULE)
//
// --install copies the recorder to DIR/kestrovia.exe, --running starts a
// copy named NAME that waits. Then the module is loaded with dlopen (or the
// registration tool is run on it), the waiting copies are ended, and every
// process of the namespace is waited for. Output, one line each:
//   loaded | register exit N
//   started <argv0> argc=<n>      for every installed copy that ran
// The registry is the one KESTROVIA_REGISTRY names.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

int Fail(const std::string& what) {
    std::fprintf(stderr, "launch_case: %s: %s\n", what.c_str(), std::strerror(errno));
    return 2;
}

bool MakeDirectories(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    return !ec;
}

bool Copy(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    return in && out && chmod(to.c_str(), 0755) == 0;
}

pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    return posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

std::string ExeName(pid_t pid) {
    char target[4096];
    const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target - 1);
    if (n <= 0) {
        return std::string();
    }
    const std::string path(target, static_cast<std::size_t>(n));
    return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
    std::string recorder;
    std::vector<std::string> installs;
    std::vector<std::string> running;
    std::vector<std::string> load;  // {module} or {tool, module}
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--recorder" && i + 1 < argc) {
            recorder = argv[++i];
        } else if (arg == "--install" && i + 1 < argc) {
            installs.push_back(argv[++i]);
        } else if (arg == "--running" && i + 1 < argc) {
            running.push_back(argv[++i]);
        } else if (arg == "--load" && i + 1 < argc) {
            load = {argv[++i]};
        } else if (arg == "--register" && i + 2 < argc) {
            load = {argv[i + 1], argv[i + 2]};
            i += 2;
        } else {
            std::fprintf(stderr, "launch_case: bad argument %s\n", arg.c_str());
            return 2;
        }
    }
    if (getpid() != 1) {
        std::fprintf(stderr, "launch_case: not PID 1 of a namespace of its own\n");
        return 2;
    }
    if (recorder.empty() || load.empty()) {
        std::fprintf(stderr, "launch_case: --recorder and --load or --register are needed\n");
        return 2;
    }
    if (mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755") != 0) {
        return Fail("mount tmpfs on /var/lib");
    }
    for (const std::string& dir : installs) {
        if (!MakeDirectories(dir) || !Copy(recorder, dir + "/kestrovia.exe")) {
            return Fail("install into " + dir);
        }
    }
    std::vector<pid_t> waiting;
    for (const std::string& name : running) {
        const std::string dir = "/var/lib/running-" + std::to_string(waiting.size());
        if (!MakeDirectories(dir) || !Copy(recorder, dir + "/" + name)) {
            return Fail("copy " + name);
        }
        const pid_t pid = Spawn({dir + "/" + name, "--stay"});
        if (pid < 0) {
            return Fail("start " + name);
        }
        // Running once its exec has happened: its executable is the copy.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ExeName(pid) != name) {
            if (std::chrono::steady_clock::now() > deadline) {
                std::fprintf(stderr, "launch_case: %s did not start\n", name.c_str());
                return 2;
            }
            usleep(1000);
        }
        waiting.push_back(pid);
    }

    if (load.size() == 1) {
        void* handle = dlopen(load[0].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            std::fprintf(stderr, "launch_case: %s\n", dlerror());
            return 2;
        }
        std::printf("loaded\n");
        dlclose(handle);
    } else {
        const pid_t tool = Spawn({load[0], load[1]});
        int status = 0;
        if (tool < 0 || waitpid(tool, &status, 0) != tool) {
            return Fail("run " + load[0]);
        }
        std::printf("register exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }

    for (const pid_t pid : waiting) {
        kill(pid, SIGKILL);
    }
    // Every process of the namespace ends up a child of PID 1: once none is
    // left, whatever the launch started has run to its end.
    int status = 0;
    while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
    for (const std::string& dir : installs) {
        std::ifstream record(dir + "/kestrovia.exe.ran");
        if (!record) {
            continue;
        }
        std::string line;
        std::string argv0;
        std::string count;
        while (std::getline(record, line)) {
            if (line.rfind("argv0=", 0) == 0) {
                argv0 = line.substr(6);
            } else if (line.rfind("argc=", 0) == 0) {
                count = line.substr(5);
            }
        }
        std::printf("started %s argc=%s\n", argv0.c_str(), count.c_str());
    }
    std::fflush(stdout);
    return 0;
}
