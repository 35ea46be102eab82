#ifndef KESTROVIA_TESTS_E2E_MEDIA_HOST_TEST_H
#define KESTROVIA_TESTS_E2E_MEDIA_HOST_TEST_H

#include "support/nginx_server.h"
#include "support/private_network.h"
#include "support/temp_dir.h"
#include "support/test_media.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

// A test in a private network of its own, where the built-in media host name
// resolves to a real nginx that serves the ASF files the test publishes (or,
// where ServedByNginx() says no, to whatever host the test runs there).
class MediaHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto network = testing_support::EnterPrivateNetwork();
        if (!network.ok) {
            GTEST_SKIP() << "no private network: " << network.why;
        }
        if (!testing_support::TestMedia::ToolsAvailable()) {
            GTEST_SKIP() << "ffmpeg is not installed";
        }
        media_.emplace();
        if (ServedByNginx()) {
            nginx_.emplace(media_->Folder());
            ASSERT_TRUE(nginx_->WaitReady(std::chrono::seconds(10)));
        }
    }

    // False for a test that puts a media host of its own on the port.
    virtual bool ServedByNginx() const { return true; }

    // Makes a file on the media host; its path there, which is its file id.
    std::string Publish(const testing_support::AsfMediaOptions& options) {
        const std::string path = media_->MakeAsf(options);
        return path.substr(path.rfind('/'));
    }

    std::string SourcePath(const std::string& file_id) const { return media_->Folder() + file_id; }

    std::optional<testing_support::TestMedia> media_;
    std::optional<testing_support::NginxServer> nginx_;
};

#endif
