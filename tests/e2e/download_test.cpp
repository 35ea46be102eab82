// A task brings a file from a real HTTP media host (nginx, in a private
// network where the built-in host name resolves to it) into a cache of the
// test's own, on its real 200 ms steps.
#include "kestrovia/dispatch.h"
#include "engine/delivery/download_task.h"
#include "engine/delivery/download_task_mgr.h"
#include "engine/delivery/host_settings.h"
#include "engine/cache/single_dbcache.h"
#include "engine/base/cmd_buffer.h"
#include "support/child_process.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include "e2e/media_host_test.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::AsfMediaOptions;
using testing_support::TestMedia;

class DownloadTest : public MediaHostTest {
protected:
    void SetUp() override {
        MediaHostTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        OpenCache();
    }

    void TearDown() override { CloseManager(); }

    void OpenCache() {
        io_ = std::make_unique<boost::asio::io_context>();
        cache_ = std::make_unique<single_dbcache>();
        ASSERT_TRUE(cache_->Open(dir_.Path()));
        manager_ = std::make_unique<CDownloadTaskMgr>(*cache_);
        ASSERT_TRUE(manager_->Init(0, *io_));
        CDispatch::Duties duties;
        duties.tasks = [this] { manager_->TickTasks(); };
        dispatch_ = std::make_unique<CDispatch>(*io_, CDispatch::SystemClock(), duties);
    }

    // Everything of the run goes, as when the program ends: the I/O service
    // with every pending request first (those report to the manager), then
    // the manager and the cache.
    void CloseManager() {
        if (manager_) {
            manager_->udp_server_.reset();
        }
        dispatch_.reset();
        io_.reset();
        manager_.reset();
        cache_.reset();
    }

    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            io_->restart();
            io_->run_for(10ms);
        }
        return true;
    }

    std::shared_ptr<CDownLoadTask> Create(const std::string& file_id) {
        return manager_->CreateTask(*io_, 10001, file_id, DefaultMediaHost);
    }

    bool AllHave(const CDownLoadTask& task, std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t c = first; c < end; ++c) {
            std::uint32_t state = 0;
            if (!GetChunkState(task.chunks_, c, state) || state != CHUNK_HAVE) {
                return false;
            }
        }
        return true;
    }

    // The chunk numbers that the cache holds a record of, probing one past
    // the file's last chunk too.
    std::set<std::uint32_t> CachedChunks(const std::string& file_id, std::uint32_t chunk_count) {
        std::set<std::uint32_t> found;
        for (std::uint32_t c = 0; c <= chunk_count; ++c) {
            CmdBuffer out;
            std::uint32_t length = 0;
            if (cache_->GetChunk(ChunkKey{file_id, c}, out, length)) {
                found.insert(c);
            }
        }
        return found;
    }

    // Every cached chunk holds the file's bytes at its place.
    void ExpectChunksAreTheFiles(const std::string& file_id, const std::set<std::uint32_t>& chunks) {
        const std::vector<std::uint8_t> file = TestMedia::ReadBytes(SourcePath(file_id));
        for (std::uint32_t c : chunks) {
            CmdBuffer out;
            std::uint32_t length = 0;
            ASSERT_TRUE(cache_->GetChunk(ChunkKey{file_id, c}, out, length));
            const std::size_t from = std::size_t{c} * CHUNK_SIZE;
            const std::size_t expected = std::min<std::size_t>(CHUNK_SIZE, file.size() - from);
            ASSERT_EQ(length, expected) << "chunk " << c;
            EXPECT_TRUE(std::equal(out.Data(), out.Data() + length, file.begin() + static_cast<long>(from)))
                << "chunk " << c;
        }
    }

    testing_support::TempDir dir_;
    std::unique_ptr<boost::asio::io_context> io_;
    std::unique_ptr<single_dbcache> cache_;
    std::unique_ptr<CDownloadTaskMgr> manager_;
    std::unique_ptr<CDispatch> dispatch_;
};

TEST_F(DownloadTest, FileBecomesReadyAndTheSecondRunAsksOnlyForWhatIsMissing) {
    AsfMediaOptions options;
    options.duration_seconds = 30;
    options.video_bitrate = 1500000;
    const std::string file_id = Publish(options);
    const std::size_t file_size = TestMedia::ReadBytes(SourcePath(file_id)).size();
    const auto chunk_count = static_cast<std::uint32_t>((file_size + CHUNK_SIZE - 1) / CHUNK_SIZE);
    ASSERT_GT(chunk_count, SOURCE_WINDOW + 5) << "the file must be longer than the source window";

    auto task = Create(file_id);
    ASSERT_TRUE(task);
    EXPECT_EQ(task->state_, 0u);
    std::vector<std::uint32_t> states{task->state_};
    ASSERT_TRUE(RunUntil(
        [&] {
            if (task->state_ != states.back()) {
                states.push_back(task->state_);
            }
            return task->state_ == 6;
        },
        60s));
    EXPECT_EQ(states, (std::vector<std::uint32_t>{0, 1, 3, 4, 5, 6}));
    EXPECT_EQ(task->file_size_, file_size);
    EXPECT_FALSE(task->source_failed_);
    EXPECT_EQ(task->data_object_.total_data_packets, task->asf_header_.file_properties.data_packets_count);
    EXPECT_FALSE(task->simple_index_.entries.empty());

    // Once ready, the task fills the source window from the play position.
    ASSERT_TRUE(RunUntil([&] { return AllHave(*task, 0, SOURCE_WINDOW); }, 60s));
    const std::set<std::uint32_t> cached = CachedChunks(file_id, chunk_count);
    FileInfo info;
    ASSERT_TRUE(cache_->GetFileInfo(file_id, info));
    EXPECT_EQ(info.file_size, file_size);
    EXPECT_EQ(info.chunks, cached) << "the record lists exactly the cached chunks";
    ExpectChunksAreTheFiles(file_id, cached);
    EXPECT_EQ(cached.count(SOURCE_WINDOW + 1), 0u) << "nothing past the window but the index's chunks";

    const std::size_t requests_before = nginx_->AccessLog().size();
    CloseManager();
    OpenCache();
    auto again = Create(file_id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->state_, 1u) << "the cache knows the file";
    ASSERT_TRUE(RunUntil([&] { return again->state_ == 6; }, 30s));
    EXPECT_TRUE(RunUntil([&] { return AllHave(*again, 0, SOURCE_WINDOW); }, 5s));
    io_->restart();
    io_->run_for(1s);  // any request of the second run has reached the log

    const std::vector<std::string> log = nginx_->AccessLog();
    ASSERT_GE(log.size(), requests_before);
    for (std::size_t i = requests_before; i < log.size(); ++i) {
        EXPECT_EQ(log[i].rfind("HEAD ", 0), std::string::npos) << log[i];
        const std::size_t range = log[i].find("\"bytes=");
        ASSERT_NE(range, std::string::npos) << log[i];
        const std::uint64_t from = std::stoull(log[i].substr(range + 7));
        EXPECT_EQ(cached.count(static_cast<std::uint32_t>(from / CHUNK_SIZE)), 0u)
            << "asked again for a cached chunk: " << log[i];
    }
}

TEST_F(DownloadTest, HeaderLongerThanAChunkIsReadFromTheChunksItSpans) {
    AsfMediaOptions options;
    options.duration_seconds = 3;
    options.metadata = {{"comment", std::string(40000, 'k')}};
    const std::string file_id = Publish(options);
    auto task = Create(file_id);
    ASSERT_TRUE(RunUntil([&] { return task->state_ == 6; }, 30s)) << "state " << task->state_;
    EXPECT_GT(task->asf_header_.object_size, CHUNK_SIZE);
}

TEST_F(DownloadTest, MissingFileSetsTheSourceFailedFlag) {
    auto task = Create("/no-such-file.asf");
    ASSERT_TRUE(RunUntil([&] { return task->source_failed_; }, 10s));
    EXPECT_EQ(task->state_, 0u);
}

}  // namespace
