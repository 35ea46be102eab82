#include "engine/cache/single_dbcache.h"

#include "engine/base/cmd_buffer.h"
#include "engine/base/logger.h"
#include "platform/paths.h"

#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <system_error>
#include <utility>
#include <vector>

namespace {

constexpr char kPeerIdKey[] = "peerid";
constexpr std::uint32_t kPeerIdKeyLength = 6;
constexpr char kFileListKey[] = "filelist";
constexpr std::uint32_t kFileListKeyLength = 8;

// The u16 length fields of the chunk key and the file list cannot carry a
// longer id; writing one anyway would store a wrong length before the bytes
// and make the record unreadable, so such ids are refused.
constexpr std::size_t kMaxFileIdLength = 0xFFFF;

const char kOpenError[] = "Error opening database: ";

Dbt DbtOver(const void* bytes, std::uint32_t length) {
    // The library takes a non-const pointer but only reads a key or a value it
    // is given.
    return Dbt(const_cast<void*>(bytes), length);
}

// With flags 0 the library throws on failure; a non-zero result that still
// comes back is turned into the same exception.
void Check(int result, const char* call) {
    if (result != 0) {
        throw DbException(call, result);
    }
}

void BuildChunkKey(CmdBuffer& buffer, const ChunkKey& key) {
    buffer.WriteString(key.file_id);
    buffer.WriteU32(key.chunk_index);
}

// The file records share the B-tree with the cache's own records, told apart
// only by the form of the key, and any peer may name any file id. A file id
// equal to "peerid", "filelist" or a chunk key would read that record as a
// FileInfo (a peer learning what this installation holds) or overwrite it.
// A chunk key is u16 BE length L, L bytes, u32 BE chunk number, so exactly
// the ids of 6 bytes or more whose first two bytes give their length less 6
// have its form. A player's file id begins with "/" (0x2F) and is bounded by
// the request line, so it would need at least 0x2F00 + 6 bytes to have it.
bool IsOwnRecordKey(const std::string& file_id) {
    if (file_id == std::string(kPeerIdKey, kPeerIdKeyLength) ||
        file_id == std::string(kFileListKey, kFileListKeyLength)) {
        return true;
    }
    if (file_id.size() < 6) {
        return false;
    }
    const std::size_t length = (std::size_t{static_cast<std::uint8_t>(file_id[0])} << 8) |
                               static_cast<std::uint8_t>(file_id[1]);
    return length == file_id.size() - 6;
}

}  // namespace

single_dbcache& single_dbcache::instance() {
    static single_dbcache cache;
    return cache;
}

single_dbcache::single_dbcache() : db_(nullptr, 0) {}

single_dbcache::~single_dbcache() {
    Close();
    path_.clear();
}

bool single_dbcache::Open(const std::string& directory) {
    namespace fs = std::filesystem;
    const std::string path = platform::JoinPath(directory, CACHE_FILE_NAME);

    std::error_code ec;
    const fs::file_status status = fs::status(path, ec);
    if (ec && status.type() != fs::file_type::not_found) {
        LogMessage(kOpenError + path + "\ncannot read its status: " + ec.message() + "\n");
        return false;
    }
    if (fs::exists(status)) {
        const std::uintmax_t size = fs::file_size(path, ec);
        if (ec) {
            LogMessage(kOpenError + path + "\ncannot read its size: " + ec.message() + "\n");
            return false;
        }
        // Exactly 2 GiB stays; only a larger file is dropped.
        if (size > CACHE_FILE_MAX_SIZE && !fs::remove(path, ec)) {
            LogMessage(kOpenError + path + "\ncannot delete the oversized file: " + ec.message() + "\n");
            return false;
        }
    }
    return OpenDatabase(path);
}

bool single_dbcache::OpenDatabase(const std::string& path) {
    path_ = path;
    try {
        Check(db_.set_pagesize(CACHE_PAGE_SIZE), "Db::set_pagesize");
        Check(db_.set_cachesize(0, CACHE_MEMORY_SIZE, 0), "Db::set_cachesize");
        Check(db_.open(nullptr, path.c_str(), nullptr, DB_BTREE, DB_CREATE, 0664), "Db::open");
    } catch (const std::exception& e) {
        LogMessage(kOpenError + path + "\n" + e.what() + "\n");
        return false;
    }
    return true;
}

int single_dbcache::Put(const void* key, std::uint32_t key_length, const void* value,
                        std::uint32_t value_length) {
    Dbt k = DbtOver(key, key_length);
    Dbt v = DbtOver(value, value_length);
    return db_.put(nullptr, &k, &v, 0);
}

bool single_dbcache::Sync() { return db_.sync(0) == 0; }

bool single_dbcache::GetFileInfo(const std::string& file_id, FileInfo& info) {
    if (IsOwnRecordKey(file_id)) {
        return false;
    }
    try {
        Dbt key = DbtOver(file_id.data(), static_cast<std::uint32_t>(file_id.size()));
        Dbt value;
        if (db_.get(nullptr, &key, &value, 0) != 0) {
            return false;
        }
        const std::uint32_t size = value.get_size();
        if (size < 8 || size % 4 != 0) {
            return false;
        }
        // Host byte order, and the library's bytes need not be aligned.
        const auto* bytes = static_cast<const std::uint8_t*>(value.get_data());
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, bytes, 4);
        std::memcpy(&high, bytes + 4, 4);
        info.file_size = low + (static_cast<std::uint64_t>(high) << 32);
        for (std::uint32_t offset = 8; offset < size; offset += 4) {
            std::uint32_t chunk = 0;
            std::memcpy(&chunk, bytes + offset, 4);
            info.chunks.insert(chunk);
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool single_dbcache::GetFileExtent(const std::string& file_id, std::uint64_t& file_size,
                                   std::uint32_t& listed_chunks) {
    if (IsOwnRecordKey(file_id)) {
        return false;
    }
    try {
        Dbt key = DbtOver(file_id.data(), static_cast<std::uint32_t>(file_id.size()));
        std::uint8_t head[8] = {};
        // A buffer of the head's size: a longer value is not copied, and the
        // library reports its length in the refusal (an overflow record's
        // length is kept with its first page, so its pages are not read).
        Dbt value(head, sizeof head);
        value.set_ulen(sizeof head);
        value.set_flags(DB_DBT_USERMEM);
        std::uint32_t size = 0;
        try {
            if (db_.get(nullptr, &key, &value, 0) != 0) {
                return false;
            }
            size = value.get_size();
        } catch (const DbMemoryException&) {
            size = value.get_size();
            if (size < 8 || size % 4 != 0) {
                return false;
            }
            Dbt first(head, sizeof head);
            first.set_ulen(sizeof head);
            first.set_doff(0);
            first.set_dlen(sizeof head);
            first.set_flags(DB_DBT_USERMEM | DB_DBT_PARTIAL);
            if (db_.get(nullptr, &key, &first, 0) != 0 || first.get_size() != sizeof head) {
                return false;
            }
        }
        if (size < 8 || size % 4 != 0) {
            return false;
        }
        std::uint32_t low = 0;
        std::uint32_t high = 0;
        std::memcpy(&low, head, 4);
        std::memcpy(&high, head + 4, 4);
        file_size = low + (static_cast<std::uint64_t>(high) << 32);
        listed_chunks = (size - 8) / 4;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool single_dbcache::PutFileInfo(const std::string& file_id, const FileInfo& info) {
    if (IsOwnRecordKey(file_id) || info.chunks.size() > (std::numeric_limits<std::uint32_t>::max() - 8) / 4) {
        return false;
    }
    try {
        std::vector<std::uint8_t> value(8 + 4 * info.chunks.size());
        const auto low = static_cast<std::uint32_t>(info.file_size);
        const auto high = static_cast<std::uint32_t>(info.file_size >> 32);
        std::memcpy(value.data(), &low, 4);
        std::memcpy(value.data() + 4, &high, 4);
        std::size_t offset = 8;
        for (const std::uint32_t chunk : info.chunks) {
            std::memcpy(value.data() + offset, &chunk, 4);
            offset += 4;
        }
        if (Put(file_id.data(), static_cast<std::uint32_t>(file_id.size()), value.data(),
                static_cast<std::uint32_t>(value.size())) != 0) {
            return false;
        }
        return Sync();
    } catch (const std::exception&) {
        return false;
    }
}

bool single_dbcache::PutChunk(const ChunkKey& key, const void* data, std::uint32_t length) {
    if (key.file_id.size() > kMaxFileIdLength) {
        return false;
    }
    try {
        FileInfo info;
        if (!GetFileInfo(key.file_id, info)) {
            return false;
        }
        info.chunks.insert(key.chunk_index);

        CmdBuffer chunk_key;
        BuildChunkKey(chunk_key, key);
        const int result = Put(chunk_key.Data(), chunk_key.Size(), data, length);
        if (result != 0) {
            db_.err(result, "DB->put");
            return false;
        }
        // The chunk record stays written when the file record fails; it is
        // unreachable until a later put of the same chunk succeeds.
        if (!PutFileInfo(key.file_id, info)) {
            return false;
        }
        return Sync();
    } catch (const std::exception&) {
        return false;
    }
}

bool single_dbcache::GetChunk(const ChunkKey& key, CmdBuffer& out, std::uint32_t& length) {
    // No file of such an id has a record, so none has a chunk either.
    if (key.file_id.size() > kMaxFileIdLength || IsOwnRecordKey(key.file_id)) {
        return false;
    }
    try {
        CmdBuffer chunk_key;
        BuildChunkKey(chunk_key, key);
        Dbt k = DbtOver(chunk_key.Data(), chunk_key.Size());
        Dbt value;
        if (db_.get(nullptr, &k, &value, 0) != 0) {
            return false;
        }
        out.Append(value.get_size(), value.get_data());
        length = value.get_size();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool single_dbcache::RemoveChunk(const ChunkKey& key) {
    if (key.file_id.size() > kMaxFileIdLength) {
        return false;
    }
    try {
        // The record first: a chunk it no longer lists is neither offered
        // nor read, even when its bytes could not be deleted after it.
        FileInfo info;
        if (GetFileInfo(key.file_id, info) && info.chunks.erase(key.chunk_index) != 0 &&
            !PutFileInfo(key.file_id, info)) {
            return false;
        }
        CmdBuffer chunk_key;
        BuildChunkKey(chunk_key, key);
        Dbt k = DbtOver(chunk_key.Data(), chunk_key.Size());
        const int result = db_.del(nullptr, &k, 0);
        if (result != 0 && result != DB_NOTFOUND) {
            db_.err(result, "DB->del");
            return false;
        }
        return Sync();
    } catch (const std::exception&) {
        return false;
    }
}

bool single_dbcache::DropFile(const std::string& file_id) {
    if (file_id.size() > kMaxFileIdLength) {
        return false;
    }
    if (IsOwnRecordKey(file_id)) {
        return true;  // such a file has no record and no chunk; its key is the cache's own
    }
    Dbc* cursor = nullptr;
    try {
        Dbt info_key = DbtOver(file_id.data(), static_cast<std::uint32_t>(file_id.size()));
        const int dropped = db_.del(nullptr, &info_key, 0);
        if (dropped != 0 && dropped != DB_NOTFOUND) {
            return false;
        }
        // The chunk keys of a file id share its length and bytes as their
        // first part, so they lie together in the B-tree, from that prefix on.
        CmdBuffer prefix;
        prefix.WriteString(file_id);
        const std::uint32_t chunk_key_size = prefix.Size() + 4;
        Check(db_.cursor(nullptr, &cursor, 0), "Db::cursor");
        std::vector<std::uint8_t> start(prefix.Data(), prefix.Data() + prefix.Size());
        Dbt key = DbtOver(start.data(), static_cast<std::uint32_t>(start.size()));
        Dbt value;
        for (int r = cursor->get(&key, &value, DB_SET_RANGE); r == 0; r = cursor->get(&key, &value, DB_NEXT)) {
            if (key.get_size() < prefix.Size() || std::memcmp(key.get_data(), prefix.Data(), prefix.Size()) != 0) {
                break;
            }
            if (key.get_size() == chunk_key_size) {
                Check(cursor->del(0), "Dbc::del");
            }
        }
        cursor->close();
        cursor = nullptr;
        return Sync();
    } catch (const std::exception&) {
        if (cursor != nullptr) {
            try {
                cursor->close();
            } catch (const std::exception&) {
            }
        }
        return false;
    }
}

bool single_dbcache::PutPeerId(const std::string& peer_id) {
    try {
        const int result = Put(kPeerIdKey, kPeerIdKeyLength, peer_id.data(),
                               static_cast<std::uint32_t>(peer_id.size()));
        if (result != 0) {
            db_.err(result, "DB->put");
        }
        const bool synced = Sync();
        // A failed put is a failure: the caller must not take the id as stored.
        return result == 0 && synced;
    } catch (const std::exception&) {
        return false;
    }
}

bool single_dbcache::GetPeerId(std::string& peer_id) {
    try {
        Dbt key = DbtOver(kPeerIdKey, kPeerIdKeyLength);
        Dbt value;
        if (db_.get(nullptr, &key, &value, 0) != 0) {
            return false;
        }
        peer_id.assign(static_cast<const char*>(value.get_data()), value.get_size());
        return true;
    } catch (const DbException& e) {
        LogMessage("DbException GetPeerId: " + path_ + "\n" + e.what() + "\n");
    } catch (const std::exception& e) {
        LogMessage("std::exception GetPeerId: " + path_ + "\n" + e.what() + "\n");
    }
    return false;
}

bool single_dbcache::GetFileList(std::set<std::string>& file_ids) {
    try {
        Dbt key = DbtOver(kFileListKey, kFileListKeyLength);
        Dbt value;
        if (db_.get(nullptr, &key, &value, 0) != 0) {
            return false;
        }
        CmdBuffer buffer(value.get_data(), value.get_size());
        std::uint32_t count = 0;
        if (!buffer.ReadU32(&count)) {
            return false;
        }
        // Every entry consumes at least its two length bytes, so a count larger
        // than the value ends at the first short entry.
        for (std::uint32_t i = 0; i < count; ++i) {
            std::string id;
            if (!buffer.ReadString(id)) {
                return false;
            }
            file_ids.insert(std::move(id));
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool single_dbcache::PutFileList(const std::set<std::string>& file_ids) {
    for (const std::string& id : file_ids) {
        if (id.size() > kMaxFileIdLength) {
            return false;
        }
    }
    try {
        CmdBuffer value;
        value.WriteU32(static_cast<std::uint32_t>(file_ids.size()));
        for (const std::string& id : file_ids) {
            value.WriteString(id);
        }
        const int result = Put(kFileListKey, kFileListKeyLength, value.Data(), value.Size());
        if (result != 0) {
            db_.err(result, "DB->put");
            return false;
        }
        return Sync();
    } catch (const std::exception&) {
        return false;
    }
}

void single_dbcache::Close() {
    // A closed handle must not be closed again.
    if (db_.get_DB() == nullptr) {
        return;
    }
    try {
        db_.close(0);
    } catch (const std::exception& e) {
        std::cerr << "Error closing database: " << path_ << "\n" << e.what() << std::endl;
    }
}
