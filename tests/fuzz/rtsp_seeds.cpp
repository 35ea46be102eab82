// Writes a few requests of a playback, as the player sends them, and some
// near misses into the corpus folder given as the last argument.

#include <cstdio>
#include <fstream>
#include <string>

namespace {

bool Write(const std::string& dir, const std::string& name, const std::string& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[argc - 1];
    const std::string url = "rtsp://127.0.0.1:554/media/lesson01.wmv?term=3";
    bool ok = true;
    ok &= Write(dir, "describe",
                "DESCRIBE " + url + " RTSP/1.0\r\n"
                "Accept: application/sdp\r\n"
                "User-Agent: WMPlayer/12.0\r\n"
                "CSeq: 1\r\n"
                "\r\n");
    ok &= Write(dir, "setup_play",
                "SETUP " + url + "/video RTSP/1.0\r\n"
                "Transport: RTP/AVP/TCP;unicast;interleaved=0-1;mode=PLAY\r\n"
                "CSeq: 2\r\n"
                "\r\n"
                "PLAY " + url + " RTSP/1.0\r\n"
                "Range: npt=12.700-\r\n"
                "Session: 1\r\n"
                "CSeq: 3\r\n"
                "\r\n");
    ok &= Write(dir, "set_parameter_body",
                "SET_PARAMETER /media/lesson01.wmv RTSP/1.0\r\n"
                "Content-Type: application/x-wms-extension-cmd\r\n"
                "Content-Length: 18\r\n"
                "CSeq: 4\r\n"
                "\r\n"
                "X-Position: 12000\r\n");
    ok &= Write(dir, "options_star", "OPTIONS * RTSP/1.0\r\nCSeq: 5\r\n\r\n");
    ok &= Write(dir, "host_name", "DESCRIBE rtsp://localhost/abc RTSP/1.0\r\nContent-length: 7\r\n\r\n");
    ok &= Write(dir, "large_body", "TEARDOWN /abc RTSP/1.0\r\nContent-Length: 4097\r\n\r\n");
    return ok ? 0 : 1;
}
