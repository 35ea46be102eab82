// Writes the seed corpus of the HTTP answer fuzzer into the folder given as
// the only argument: answers the media host gives, each behind the two
// 16-bit cut offsets that the fuzzer reads first.
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Cuts(unsigned a, unsigned b) {
    return {static_cast<char>(a >> 8), static_cast<char>(a & 0xFF), static_cast<char>(b >> 8),
            static_cast<char>(b & 0xFF)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return 2;
    }
    const std::string chunked = "HTTP/1.1 206 Partial Content\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::vector<std::string> seeds = {
        Cuts(3, 40) + "HTTP/1.1 206 Partial Content\r\nContent-Length: 5\r\n\r\nhello",
        Cuts(1, 2) + "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\nServer: s\r\n\r\n",
        Cuts(2, 30) + chunked + "1a\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\n\r\n",
        Cuts(5, 9) + chunked + "4;ext=1\r\nabcd\r\nA\r\n0123456789\r\n000\r\nTrailer: t\r\n\r\n",
        Cuts(0, 0) + chunked + "8000\r\n" + std::string(32768, 'x') + "\r\n0\r\n\r\n",
        Cuts(4, 4) + "HTTP/1.1 404 Not Found\r\n\r\n",
        Cuts(1, 1) + "ICY 200 OK\r\n\r\n",
    };
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        std::ofstream(std::string(argv[1]) + "/seed" + std::to_string(i), std::ios::binary) << seeds[i];
    }
    return 0;
}
