// Writes one valid datagram of every command the program receives, and a few
// near misses, into the corpus folder given as the last argument.

#include "engine/protocol/command_bodies.h"
#include "engine/protocol/command_head.h"

#include "support/command_datagram.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testing_support::EncodeDatagram;

const std::string kPeer = "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string kOther = "9c1b7d2e-5f40-4a8b-9e3c-7d6a5b4c3e2f";

bool Write(const std::string& dir, const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[argc - 1];
    bool ok = true;

    TPeerQueryResCmdBody res;
    res.file_id = "/media/lesson01.wmv?term=3";
    res.public_ip = 0xC0A80001;
    res.peers = {PeerEntry{kPeer, 0x01020304, 0x0A000001, 18181}, PeerEntry{kOther, 0x05060708, 0x0A000002, 18181}};
    ok &= Write(dir, "203", EncodeDatagram(CMDID_PEERQUERY_RES, res));
    res.peers.clear();
    ok &= Write(dir, "203-empty", EncodeDatagram(CMDID_PEERQUERY_RES, res));

    const TRecvHandShakeCmdBody hs{kPeer};
    ok &= Write(dir, "211", EncodeDatagram(CMDID_JOINPARTNER_REQ, hs));
    ok &= Write(dir, "212", EncodeDatagram(CMDID_JOINPARTNER_RES, hs));

    const TRecvQueryBitmapCmdBody bq{kPeer, "/a.wmv"};
    ok &= Write(dir, "213", EncodeDatagram(CMDID_QUERYBITMAP_REQ, bq));

    TRecvResponseBitmapCmdBody bm;
    bm.peer_id = kPeer;
    bm.file_id = "/a.wmv";
    for (std::uint32_t i = 0; i < 64; i += 3) {
        bm.chunks.insert(i);
    }
    ok &= Write(dir, "214", EncodeDatagram(CMDID_QUERYBITMAP_RES, bm));

    const TRecvRequestDataCmdBody rq{kPeer, "/a.wmv", 3};
    ok &= Write(dir, "215", EncodeDatagram(CMDID_QUERYDATA_REQ, rq));

    TReponseDataRecvCmdBody data;
    data.peer_id = kPeer;
    data.file_id = "/a.wmv";
    data.chunk_index = 3;
    const std::vector<std::uint8_t> chunk(1024, 0x5A);
    data.chunk_data.Append(static_cast<std::uint32_t>(chunk.size()), chunk.data());
    ok &= Write(dir, "216", EncodeDatagram(CMDID_QUERYDATA_RES, data));

    const TRecvNatPunchCmdBody relay{kOther, kPeer, 0x0A000002, 18181};
    ok &= Write(dir, "301", EncodeDatagram(CMDID_NATPUNCH_RES, relay));

    // A head alone, and a short one.
    std::vector<std::uint8_t> head = EncodeDatagram(CMDID_JOINPARTNER_REQ, hs);
    head.resize(COMMAND_HEAD_SIZE);
    ok &= Write(dir, "head-only", head);
    head.resize(7);
    ok &= Write(dir, "short", head);

    return ok ? 0 : 1;
}
