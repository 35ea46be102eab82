#ifndef KESTROVIA_ENGINE_CACHE_SINGLE_DBCACHE_H
#define KESTROVIA_ENGINE_CACHE_SINGLE_DBCACHE_H

#include <db_cxx.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

class CmdBuffer;

// A file's size and the chunk numbers of it that are cached.
struct FileInfo {
    std::uint64_t file_size = 0;
    std::set<std::uint32_t> chunks;
};

// The key of one cached chunk.
struct ChunkKey {
    std::string file_id;
    std::uint32_t chunk_index = 0;
};

constexpr std::uint64_t CACHE_FILE_MAX_SIZE = 0x80000000ull;  // 2 GiB; a larger file is dropped at start
constexpr std::uint32_t CACHE_PAGE_SIZE = 1024;
constexpr std::uint32_t CACHE_MEMORY_SIZE = 0x2000000;  // 32 MiB

constexpr const char CACHE_FILE_NAME[] = "tavrin_cache";

// The chunk cache: one Berkeley DB B-tree holding four kinds of records, told
// apart by the form of their keys (every byte below is part of the file format
// that earlier runs left on disk):
//
//   "peerid"          -> the peer id's bytes
//   "filelist"        -> u32 BE count, then per file id u16 BE length + bytes,
//                        ids in ascending byte order
//   <file id bytes>   -> FileInfo: u32 size low, u32 size high, then one u32 per
//                        cached chunk, ascending, all in HOST byte order
//   u16 BE length, file id, u32 BE chunk number -> the chunk's bytes
//
// A file id that is one of the first two keys or has the form of the last is
// a file without a record: it is never read or written as one, so that a
// peer naming it learns nothing of those records and changes none of them.
//
// The file lives in a transactional environment in the same folder: every
// write is one transaction (a chunk and its file record together) whose log
// reaches the disk before the write is reported, and recovery at every open
// replays or undoes what a process ended midway left, full disk or not. So a
// chunk reported stored reads back as stored, and one whose store failed is
// absent, never wrong. Checkpoints bring the file up to date and let the
// logs they cover go, so the folder holds the file and a few log files. The
// environment is private to the process (no region files), and a file of a
// build without an environment opens as it is; after a checkpoint the file
// is whole for Berkeley DB's own tools and for such builds.
//
// A file that does not open as this cache, fails its recovery, or shows a
// structural fault on a read or a write is moved aside (its name says so) and
// a new cache is started in its place; where none can be made the unusable
// handler runs, since the program cannot go on without a cache.
//
// Single-threaded: all calls come from the main thread's I/O service.
class single_dbcache {
public:
    // The program's one cache, made on first use and closed at process exit.
    static single_dbcache& instance();

    // A cache of its own (tests build one per temporary directory).
    single_dbcache();
    ~single_dbcache();

    single_dbcache(const single_dbcache&) = delete;
    single_dbcache& operator=(const single_dbcache&) = delete;

    // Opens "tavrin_cache" in `directory`, creating it when missing; a file
    // larger than 2 GiB is deleted first and the cache starts empty.
    bool Open(const std::string& directory);
    bool OpenDatabase(const std::string& path);

    // Adds what the record holds to `info`; false when there is no record or
    // its value is malformed.
    bool GetFileInfo(const std::string& file_id, FileInfo& info);
    bool PutFileInfo(const std::string& file_id, const FileInfo& info);
    // The size the record gives and how many chunk numbers it lists, read
    // without the list: a record of a large file lists tens of thousands, and
    // decoding them costs far more than a lookup. False as GetFileInfo is.
    bool GetFileExtent(const std::string& file_id, std::uint64_t& file_size, std::uint32_t& listed_chunks);

    // Stores a chunk only for a file whose FileInfo record exists, and adds the
    // chunk number to that record.
    bool PutChunk(const ChunkKey& key, const void* data, std::uint32_t length);
    // Appends the chunk's bytes to `out`; `length` is the stored length.
    bool GetChunk(const ChunkKey& key, CmdBuffer& out, std::uint32_t& length);
    // Takes the chunk number out of its file's record and deletes the
    // chunk's bytes, in one transaction; true when neither is left (also
    // when neither was there).
    bool RemoveChunk(const ChunkKey& key);
    // Removes the file's FileInfo record and every chunk record of the file
    // id, listed in the record or not. True when none is left.
    bool DropFile(const std::string& file_id);

    bool PutPeerId(const std::string& peer_id);
    bool GetPeerId(std::string& peer_id);

    // Adds the stored ids to `file_ids`; ids read before a malformed entry stay.
    bool GetFileList(std::set<std::string>& file_ids);
    bool PutFileList(const std::set<std::string>& file_ids);

    void Close();

    const std::string& Path() const { return path_; }

    // Runs once the cache is lost for good at run time: a broken file could
    // not be replaced by a new one (the folder takes no file) or a recovery
    // failed for want of room. Open reports the same at start by its result.
    void SetUnusableHandler(std::function<void()> handler) { on_unusable_ = std::move(handler); }

private:
    enum class Outcome { kOpen, kBroken, kFailed };
    // Opens the environment with recovery, then the file.
    Outcome OpenHandles(std::string& why);
    void CloseHandles();
    // A cache that was ended by a panic: opened again with recovery.
    bool Recover();
    // The broken file aside, the logs that describe it removed, a new cache
    // opened; false when none could be made.
    bool Renew(const std::string& reason);
    void Unusable(const std::string& reason);

    // Runs `op` (which throws the library's exceptions) and deals with the
    // faults that say the file or the environment is broken. False for a
    // failed operation of any kind.
    template <class Op>
    bool Guarded(Op op);
    // One transaction around `body`; false (nothing written) when `body`
    // returns false. Throws what the library throws.
    template <class Body>
    bool InTransaction(Body body);
    void Put(DbTxn* txn, const void* key, std::uint32_t key_length, const void* value, std::uint32_t value_length);
    // A missing key is no failure.
    void Delete(DbTxn* txn, const void* key, std::uint32_t key_length);
    bool PutFileInfoIn(DbTxn* txn, const std::string& file_id, const FileInfo& info);
    bool ReadFileInfo(const std::string& file_id, FileInfo& info);
    void Checkpoint();

    static void OnError(const DbEnv* env, const char* prefix, const char* message);
    static void OnPanic(DbEnv* env, int error);

    std::unique_ptr<DbEnv> env_;
    std::unique_ptr<Db> db_;
    std::string directory_;
    std::string path_;
    std::string last_error_;  // the library's last message, for the log
    int panic_error_ = 0;     // what made the environment panic
    std::uint64_t written_since_checkpoint_ = 0;  // bytes of keys and values
    std::function<void()> on_unusable_;
};

#endif
