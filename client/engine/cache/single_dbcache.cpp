#include "engine/cache/single_dbcache.h"

#include "engine/base/cmd_buffer.h"
#include "engine/base/logger.h"
#include "platform/paths.h"

#include <algorithm>
#include <cerrno>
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
const char kMovedAside[] = "! ! ! Broken cache file moved aside: ";
const char kNoCache[] = "! ! ! No cache can be made in ";

// A stored chunk is some 40 page records in the log. A checkpoint after every
// MiB written keeps recovery short; log files of 4 MiB, removed as soon as a
// checkpoint covers them, keep the folder at the file and a log file or two.
constexpr std::uint32_t kLogBufferBytes = 256 * 1024;
constexpr std::uint32_t kLogFileBytes = 4 * 1024 * 1024;
constexpr std::uint32_t kCheckpointKiB = 1024;
constexpr std::uint32_t kChunkBytes = 32768;
constexpr std::uint32_t kChunksDeletedPerTransaction = 16;

constexpr std::uint32_t kEnvironmentFlags =
    DB_CREATE | DB_INIT_MPOOL | DB_INIT_LOG | DB_INIT_TXN | DB_PRIVATE | DB_RECOVER;

Dbt DbtOver(const void* bytes, std::uint32_t length) {
    // The library takes a non-const pointer but only reads a key or a value it
    // is given.
    return Dbt(const_cast<void*>(bytes), length);
}

// The library throws on failure; a non-zero result that still comes back is
// turned into the same exception.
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

// Faults of the disk or the folder, not of the file: the file stays where it
// is, and a later run with room finds it whole.
bool IsDiskCondition(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
        case EROFS:
        case EACCES:
        case EPERM:
        case EIO:
        case ENOMEM:
        case EMFILE:
        case ENFILE:
            return true;
        default:
            return false;
    }
}

bool IsStructural(int error) { return error == DB_RUNRECOVERY || error == DB_PAGE_NOTFOUND || error == DB_VERIFY_BAD; }

// The environment's log files, "log." and ten digits.
bool IsLogFile(const std::string& name) {
    if (name.size() != 14 || name.compare(0, 4, "log.") != 0) {
        return false;
    }
    return std::all_of(name.begin() + 4, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Logs describe the file they were written for: replayed into another one
// (a new cache, or none at all) they would corrupt it.
void RemoveLogs(const std::string& directory) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
        if (IsLogFile(it->path().filename().string())) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

// "tavrin_cache.broken", or with a number when an earlier one is kept there.
// A name whose state cannot be read ends the search: the rename then says
// why, where a search on would never end.
std::string AsideName(const std::string& path) {
    std::error_code ec;
    std::string name = path + ".broken";
    for (int n = 2; std::filesystem::exists(name, ec); ++n) {
        name = path + ".broken." + std::to_string(n);
    }
    return name;
}

}  // namespace

single_dbcache& single_dbcache::instance() {
    static single_dbcache cache;
    return cache;
}

single_dbcache::single_dbcache() = default;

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
        if (size > CACHE_FILE_MAX_SIZE) {
            if (!fs::remove(path, ec)) {
                LogMessage(kOpenError + path + "\ncannot delete the oversized file: " + ec.message() + "\n");
                return false;
            }
            RemoveLogs(directory);
        }
    } else {
        RemoveLogs(directory);
    }
    directory_ = directory;
    return OpenDatabase(path);
}

bool single_dbcache::OpenDatabase(const std::string& path) {
    path_ = path;
    if (directory_.empty()) {
        directory_ = std::filesystem::path(path).parent_path().string();
    }
    std::string why;
    switch (OpenHandles(why)) {
        case Outcome::kOpen:
            return true;
        case Outcome::kBroken:
            if (Renew(why)) {
                return true;
            }
            break;
        case Outcome::kFailed:
            break;
    }
    LogMessage(kOpenError + path + "\n" + why + "\n");
    return false;
}

single_dbcache::Outcome single_dbcache::OpenHandles(std::string& why) {
    last_error_.clear();
    panic_error_ = 0;
    // The library keeps what a failed open of the environment allocated, so
    // a folder that is not there is not handed to it.
    std::error_code missing;
    if (!std::filesystem::is_directory(directory_, missing)) {
        why = "no folder " + directory_;
        return Outcome::kFailed;
    }
    int error = 0;
    try {
        env_ = std::make_unique<DbEnv>(0);
        env_->set_app_private(this);
        env_->set_errcall(&single_dbcache::OnError);
        Check(env_->set_paniccall(&single_dbcache::OnPanic), "DbEnv::set_paniccall");
        Check(env_->set_cachesize(0, CACHE_MEMORY_SIZE, 0), "DbEnv::set_cachesize");
        Check(env_->set_lg_bsize(kLogBufferBytes), "DbEnv::set_lg_bsize");
        Check(env_->set_lg_max(kLogFileBytes), "DbEnv::set_lg_max");
        Check(env_->log_set_config(DB_LOG_AUTO_REMOVE, 1), "DbEnv::log_set_config");
        Check(env_->open(directory_.c_str(), kEnvironmentFlags, 0), "DbEnv::open");
        db_ = std::make_unique<Db>(env_.get(), 0);
        Check(db_->set_pagesize(CACHE_PAGE_SIZE), "Db::set_pagesize");
        Check(db_->open(nullptr, CACHE_FILE_NAME, nullptr, DB_BTREE, DB_CREATE | DB_AUTO_COMMIT, 0664), "Db::open");
        return Outcome::kOpen;
    } catch (const DbException& e) {
        error = e.get_errno();
        why = e.what();
    } catch (const std::exception& e) {
        error = ENOMEM;
        why = e.what();
    }
    if (!last_error_.empty()) {
        why += "\n" + last_error_;
    }
    const int cause = panic_error_ != 0 ? panic_error_ : error;
    CloseHandles();
    // Only a file that is there and could be read is broken; a folder that
    // is missing or takes no file, or a disk without room, is not its fault.
    std::error_code ec;
    if (IsDiskCondition(cause) || IsDiskCondition(error) || !std::filesystem::is_regular_file(path_, ec)) {
        return Outcome::kFailed;
    }
    return Outcome::kBroken;
}

void single_dbcache::CloseHandles() {
    // Closed even after a failed open or a panic: the handles hold memory.
    if (db_) {
        try {
            db_->close(0);
        } catch (const std::exception&) {
        }
        db_.reset();
    }
    if (env_) {
        try {
            env_->close(0);
        } catch (const std::exception&) {
        }
        env_.reset();
    }
}

bool single_dbcache::Recover() {
    CloseHandles();
    std::string why;
    switch (OpenHandles(why)) {
        case Outcome::kOpen:
            return true;
        case Outcome::kBroken:
            Renew("recovery failed: " + why);
            return false;
        case Outcome::kFailed:
            Unusable("recovery failed: " + why);
            return false;
    }
    return false;
}

bool single_dbcache::Renew(const std::string& reason) {
    CloseHandles();
    const std::string aside = AsideName(path_);
    std::error_code ec;
    std::filesystem::rename(path_, aside, ec);
    if (ec) {
        Unusable("cannot move " + path_ + " aside: " + ec.message() + " (" + reason + ")");
        return false;
    }
    LogMessage(kMovedAside + path_ + " -> " + aside + ": " + reason);
    RemoveLogs(directory_);
    std::string why;
    if (OpenHandles(why) != Outcome::kOpen) {
        Unusable(why);
        return false;
    }
    return true;
}

void single_dbcache::Unusable(const std::string& reason) {
    CloseHandles();
    LogMessage(kNoCache + directory_ + ": " + reason);
    if (on_unusable_) {
        on_unusable_();
    }
}

void single_dbcache::OnError(const DbEnv* env, const char*, const char* message) {
    auto* self = static_cast<single_dbcache*>(env->get_app_private());
    if (self != nullptr && message != nullptr) {
        self->last_error_ = message;
    }
}

void single_dbcache::OnPanic(DbEnv* env, int error) {
    auto* self = static_cast<single_dbcache*>(env->get_app_private());
    if (self != nullptr && self->panic_error_ == 0) {
        self->panic_error_ = error;
    }
}

template <class Op>
bool single_dbcache::Guarded(Op op) {
    for (int attempt = 0;; ++attempt) {
        if (!db_) {
            return false;
        }
        int error = 0;
        std::string what;
        try {
            return op();
        } catch (const DbException& e) {
            error = e.get_errno();
            what = e.what();
        } catch (const std::exception&) {
            return false;
        }
        if (!IsStructural(error)) {
            return false;  // a failed write, a missing record: the cache stays as it was
        }
        const bool disk = error == DB_RUNRECOVERY && IsDiskCondition(panic_error_);
        if (error == DB_RUNRECOVERY && (attempt == 0 || disk)) {
            // The environment ended itself; recovery brings back the last
            // committed state. A write that failed for want of room stays
            // failed; any other operation is tried once more, and a fault
            // that comes back after recovery is in the file.
            if (!Recover() || disk) {
                return false;
            }
            continue;
        }
        if (!last_error_.empty()) {
            what += ": " + last_error_;
        }
        Renew(what);
        return false;
    }
}

template <class Body>
bool single_dbcache::InTransaction(Body body) {
    DbTxn* txn = nullptr;
    Check(env_->txn_begin(nullptr, &txn, 0), "DbEnv::txn_begin");
    bool done = false;
    try {
        done = body(txn);
    } catch (...) {
        try {
            txn->abort();
        } catch (const std::exception&) {
        }
        throw;
    }
    if (!done) {
        Check(txn->abort(), "DbTxn::abort");
        return false;
    }
    // Returns once the log of the whole transaction is on the disk; the
    // handle is gone whatever the result.
    Check(txn->commit(0), "DbTxn::commit");
    // Counted here: the library's own threshold looks at its log files at
    // every call, which costs as much as the commit.
    if (written_since_checkpoint_ >= std::uint64_t{kCheckpointKiB} * 1024) {
        Checkpoint();
    }
    return true;
}

void single_dbcache::Checkpoint() {
    // A checkpoint that fails (no room for the pages) leaves the log to
    // cover what it would have written; the next one tries again.
    try {
        env_->txn_checkpoint(0, 0, 0);
        written_since_checkpoint_ = 0;
    } catch (const std::exception&) {
    }
}

void single_dbcache::Delete(DbTxn* txn, const void* key, std::uint32_t key_length) {
    // The log holds the bytes deleted; a chunk's are the most a key holds.
    written_since_checkpoint_ += std::uint64_t{key_length} + kChunkBytes;
    Dbt k = DbtOver(key, key_length);
    const int result = db_->del(txn, &k, 0);
    if (result != 0 && result != DB_NOTFOUND) {
        db_->err(result, "DB->del");
        Check(result, "Db::del");
    }
}

void single_dbcache::Put(DbTxn* txn, const void* key, std::uint32_t key_length, const void* value,
                         std::uint32_t value_length) {
    Dbt k = DbtOver(key, key_length);
    Dbt v = DbtOver(value, value_length);
    written_since_checkpoint_ += std::uint64_t{key_length} + value_length;
    const int result = db_->put(txn, &k, &v, 0);
    if (result != 0) {
        db_->err(result, "DB->put");
        Check(result, "Db::put");
    }
}

bool single_dbcache::ReadFileInfo(const std::string& file_id, FileInfo& info) {
    Dbt key = DbtOver(file_id.data(), static_cast<std::uint32_t>(file_id.size()));
    Dbt value;
    if (db_->get(nullptr, &key, &value, 0) != 0) {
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
}

bool single_dbcache::GetFileInfo(const std::string& file_id, FileInfo& info) {
    if (IsOwnRecordKey(file_id)) {
        return false;
    }
    return Guarded([&] { return ReadFileInfo(file_id, info); });
}

bool single_dbcache::GetFileExtent(const std::string& file_id, std::uint64_t& file_size,
                                   std::uint32_t& listed_chunks) {
    if (IsOwnRecordKey(file_id)) {
        return false;
    }
    return Guarded([&] {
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
            if (db_->get(nullptr, &key, &value, 0) != 0) {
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
            if (db_->get(nullptr, &key, &first, 0) != 0 || first.get_size() != sizeof head) {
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
    });
}

bool single_dbcache::PutFileInfoIn(DbTxn* txn, const std::string& file_id, const FileInfo& info) {
    if (info.chunks.size() > (std::numeric_limits<std::uint32_t>::max() - 8) / 4) {
        return false;
    }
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
    Put(txn, file_id.data(), static_cast<std::uint32_t>(file_id.size()), value.data(),
        static_cast<std::uint32_t>(value.size()));
    return true;
}

bool single_dbcache::PutFileInfo(const std::string& file_id, const FileInfo& info) {
    if (IsOwnRecordKey(file_id)) {
        return false;
    }
    return Guarded([&] { return InTransaction([&](DbTxn* txn) { return PutFileInfoIn(txn, file_id, info); }); });
}

bool single_dbcache::PutChunk(const ChunkKey& key, const void* data, std::uint32_t length) {
    // No file of such an id has a record, so none takes a chunk either.
    if (key.file_id.size() > kMaxFileIdLength || IsOwnRecordKey(key.file_id)) {
        return false;
    }
    return Guarded([&] {
        FileInfo info;
        if (!ReadFileInfo(key.file_id, info)) {
            return false;
        }
        info.chunks.insert(key.chunk_index);
        CmdBuffer chunk_key;
        BuildChunkKey(chunk_key, key);
        // The chunk and its file record in one transaction: after any end of
        // the process both are there, or neither.
        return InTransaction([&](DbTxn* txn) {
            Put(txn, chunk_key.Data(), chunk_key.Size(), data, length);
            return PutFileInfoIn(txn, key.file_id, info);
        });
    });
}

bool single_dbcache::GetChunk(const ChunkKey& key, CmdBuffer& out, std::uint32_t& length) {
    // No file of such an id has a record, so none has a chunk either.
    if (key.file_id.size() > kMaxFileIdLength || IsOwnRecordKey(key.file_id)) {
        return false;
    }
    return Guarded([&] {
        CmdBuffer chunk_key;
        BuildChunkKey(chunk_key, key);
        Dbt k = DbtOver(chunk_key.Data(), chunk_key.Size());
        Dbt value;
        if (db_->get(nullptr, &k, &value, 0) != 0) {
            return false;
        }
        out.Append(value.get_size(), value.get_data());
        length = value.get_size();
        return true;
    });
}

bool single_dbcache::RemoveChunk(const ChunkKey& key) {
    if (key.file_id.size() > kMaxFileIdLength) {
        return false;
    }
    return Guarded([&] {
        FileInfo info;
        const bool listed = !IsOwnRecordKey(key.file_id) && ReadFileInfo(key.file_id, info) &&
                            info.chunks.erase(key.chunk_index) != 0;
        CmdBuffer chunk_key;
        BuildChunkKey(chunk_key, key);
        // The record and the chunk in one transaction: a chunk the record no
        // longer lists is gone with it.
        return InTransaction([&](DbTxn* txn) {
            if (listed && !PutFileInfoIn(txn, key.file_id, info)) {
                return false;
            }
            Delete(txn, chunk_key.Data(), chunk_key.Size());
            return true;
        });
    });
}

bool single_dbcache::DropFile(const std::string& file_id) {
    if (file_id.size() > kMaxFileIdLength) {
        return false;
    }
    if (IsOwnRecordKey(file_id)) {
        return true;  // such a file has no record and no chunk; its key is the cache's own
    }
    return Guarded([&] {
        // The record first, in a transaction of its own: once it is gone no
        // chunk of the file is offered or read. The chunks go after it a few
        // at a time, since the log holds every byte that a transaction
        // deletes, and a file's chunks may be most of the disk.
        if (!InTransaction([&](DbTxn* txn) {
                Delete(txn, file_id.data(), static_cast<std::uint32_t>(file_id.size()));
                return true;
            })) {
            return false;
        }
        // The chunk keys of a file id share its length and bytes as their
        // first part, so they lie together in the B-tree, from that prefix on.
        CmdBuffer prefix;
        prefix.WriteString(file_id);
        const std::uint32_t chunk_key_size = prefix.Size() + 4;
        for (bool more = true; more;) {
            more = false;
            InTransaction([&](DbTxn* txn) {
                Dbc* cursor = nullptr;
                Check(db_->cursor(txn, &cursor, 0), "Db::cursor");
                try {
                    std::vector<std::uint8_t> start(prefix.Data(), prefix.Data() + prefix.Size());
                    Dbt key = DbtOver(start.data(), static_cast<std::uint32_t>(start.size()));
                    // The keys alone: a chunk's bytes are not read to be deleted.
                    Dbt value;
                    value.set_flags(DB_DBT_PARTIAL);
                    value.set_doff(0);
                    value.set_dlen(0);
                    std::uint32_t deleted = 0;
                    for (int r = cursor->get(&key, &value, DB_SET_RANGE); r == 0;
                         r = cursor->get(&key, &value, DB_NEXT)) {
                        if (key.get_size() < prefix.Size() ||
                            std::memcmp(key.get_data(), prefix.Data(), prefix.Size()) != 0) {
                            break;
                        }
                        if (key.get_size() != chunk_key_size) {
                            continue;
                        }
                        if (deleted == kChunksDeletedPerTransaction) {
                            more = true;
                            break;
                        }
                        Check(cursor->del(0), "Dbc::del");
                        written_since_checkpoint_ += kChunkBytes;
                        ++deleted;
                    }
                } catch (...) {
                    try {
                        cursor->close();
                    } catch (const std::exception&) {
                    }
                    throw;
                }
                Check(cursor->close(), "Dbc::close");
                return true;
            });
        }
        return true;
    });
}

bool single_dbcache::PutPeerId(const std::string& peer_id) {
    // A failed put is a failure: the caller must not take the id as stored.
    return Guarded([&] {
        return InTransaction([&](DbTxn* txn) {
            Put(txn, kPeerIdKey, kPeerIdKeyLength, peer_id.data(), static_cast<std::uint32_t>(peer_id.size()));
            return true;
        });
    });
}

bool single_dbcache::GetPeerId(std::string& peer_id) {
    if (!db_) {
        LogMessage("DbException GetPeerId: " + path_ + "\nthe cache is not open\n");
        return false;
    }
    return Guarded([&] {
        try {
            Dbt key = DbtOver(kPeerIdKey, kPeerIdKeyLength);
            Dbt value;
            if (db_->get(nullptr, &key, &value, 0) != 0) {
                return false;
            }
            peer_id.assign(static_cast<const char*>(value.get_data()), value.get_size());
            return true;
        } catch (const DbException& e) {
            LogMessage("DbException GetPeerId: " + path_ + "\n" + e.what() + "\n");
            throw;
        } catch (const std::exception& e) {
            LogMessage("std::exception GetPeerId: " + path_ + "\n" + e.what() + "\n");
            throw;
        }
    });
}

bool single_dbcache::GetFileList(std::set<std::string>& file_ids) {
    return Guarded([&] {
        Dbt key = DbtOver(kFileListKey, kFileListKeyLength);
        Dbt value;
        if (db_->get(nullptr, &key, &value, 0) != 0) {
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
    });
}

bool single_dbcache::PutFileList(const std::set<std::string>& file_ids) {
    for (const std::string& id : file_ids) {
        if (id.size() > kMaxFileIdLength) {
            return false;
        }
    }
    return Guarded([&] {
        CmdBuffer value;
        value.WriteU32(static_cast<std::uint32_t>(file_ids.size()));
        for (const std::string& id : file_ids) {
            value.WriteString(id);
        }
        return InTransaction([&](DbTxn* txn) {
            Put(txn, kFileListKey, kFileListKeyLength, value.Data(), value.Size());
            return true;
        });
    });
}

void single_dbcache::Close() {
    // A closed handle must not be closed again.
    if (!db_) {
        return;
    }
    // The checkpoint brings the file up to date, so that it is whole for
    // readers without the environment, and lets the logs go.
    Checkpoint();
    try {
        db_->close(0);
    } catch (const std::exception& e) {
        std::cerr << "Error closing database: " << path_ << "\n" << e.what() << std::endl;
    }
    db_.reset();
    try {
        env_->close(0);
    } catch (const std::exception& e) {
        std::cerr << "Error closing database: " << path_ << "\n" << e.what() << std::endl;
    }
    env_.reset();
}
